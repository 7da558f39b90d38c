// libFuzzer target for the settings-file reader: any bytes as a whole file,
// as one raw value and as one value to write. Checks, beside "no crash":
// every entry read has a non-empty key and valid UTF-8 text, and every value
// that write_env accepts reads back exactly from its written line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/settings.h"
#include "common/settings_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const EnvEntry& entry : parse_env_text(input)) {
    check(!entry.key.empty());
    check(settings_text::valid_utf8(entry.key));
    check(settings_text::valid_utf8(entry.value));
    check(entry.key.find('\n') == std::string::npos);
  }

  const std::string value = parse_env_value(input);
  check(value.size() <= input.size());
  const std::string_view trimmed = settings_text::trim(input);
  check(settings_text::trim(trimmed) == trimmed);

  const bool writable = input.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos &&
                        settings_text::valid_utf8(input);
  if (writable) {
    const std::string line = env_line("KEY", input);
    for (unsigned char c : line) check(c >= 0x20 && c < 0x7F);
    const auto entries = parse_env_text(line + "\n");
    check(entries.size() == 1);
    check(entries[0].key == "KEY");
    check(entries[0].value == input);
  }
  return 0;
}
