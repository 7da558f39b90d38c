# Orvane: make demo | make test | make build
#   build/        the optimised build (executables in build/bin)
#   build/asan/   the test build, with AddressSanitizer and UBSan
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all build test demo deps deps-test clean format

all: build

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

build/build.ninja: CMakeLists.txt
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF \
	  -DORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: deps build/build.ninja
	ninja -C build -j $(JOBS)

build/asan/build.ninja: CMakeLists.txt
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON \
	  -DORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)

test: deps-test build/asan/build.ninja
	ninja -C build/asan -j $(JOBS)
	scripts/run-tests.sh build/asan

demo: build
	scripts/demo.sh

# Installs the programs, pages and desktop entry under PREFIX (default
# /usr/local; PREFIX=$HOME/.local for one user without root).
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install build --prefix "$(PREFIX)"

# The Debian package build/orvane_<version>_<arch>.deb (CPack DEB; dpkg-dev).
.PHONY: package
package: build
	cd build && cpack -G DEB

# clang-format 14, the version the tree is formatted with (make test checks it).
format:
	@scripts/format.sh

clean:
	rm -rf build
