// The entry is written with the common atomic writer, which creates its
// temporary file owner-only; the finished entry is then opened up to 0644.
// It holds no secret (a program path and a flag), and 0644 is what every
// desktop entry has, so the desktop's own autostart tools list and edit it
// like their own instead of treating it as foreign.
#include "app/autostart.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/atomic_file.h"
#include "common/env.h"
#include "common/file_cache.h"
#include "common/paths.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "orvane.desktop";

// Inside a quoted Exec argument `"`, `` ` ``, `$` and `\` take a backslash;
// string values then double every backslash, and `%` starts a field code.
std::string quoted_argument(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::invalid_argument("The program path holds a control character.");
    }
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string exec_line_of(const std::string& entry) {
  for (std::string_view rest = entry; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 5) == "Exec=") return std::string(line.substr(5));
  }
  return "";
}

fs::path path_for(const std::string& xdg_config, const std::string& home) {
  fs::path config = xdg_config;
  if (!config.is_absolute()) config = fs::path(home) / ".config";
  return config / "autostart" / kEntryName;
}

}  // namespace

fs::path autostart_path() {
  const std::string xdg_config = env::get_or("XDG_CONFIG_HOME");
  // The home folder is read only when the setting does not name the folder.
  return path_for(xdg_config, fs::path(xdg_config).is_absolute() ? "" : env::home());
}

std::string autostart_exec(const fs::path& program) {
  if (!program.is_absolute()) throw std::invalid_argument("The program path is not absolute.");
  return quoted_argument(program.string()) + " " + kBackgroundArgument;
}

std::string autostart_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Orvane\n"
         "Comment=Keeps watch over your PlayMetrics team after you log in\n"
         "Exec=" +
         autostart_exec(program) +
         "\n"
         "Icon=orvane\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void enable_autostart(const fs::path& program) {
  const std::string entry = autostart_entry(program);
  const fs::path target = autostart_path();
  make_private_dirs(target.parent_path());
  atomic_write(target, entry, ".orvane-autostart-");
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace);
}

void disable_autostart() {
  std::error_code ec;
  fs::remove(autostart_path(), ec);
  if (ec) throw std::system_error(ec, "Could not remove " + autostart_path().string());
}

// The entry's Exec line is kept while the file is unchanged (one stat per
// call): the status route asks on every request.
bool autostart_names(const fs::path& program) {
  try {
    static FileCache<std::optional<std::string>> cache;
    const auto exec = cache.get(autostart_path(), [](const std::optional<std::string>& entry) {
      return entry ? std::optional(exec_line_of(*entry)) : std::nullopt;
    });
    return exec && *exec && **exec == autostart_exec(program);
  } catch (const std::exception&) {
    return false;
  }
}

// The running executable's folder cannot change while it runs.
fs::path desktop_program() {
  static const fs::path program = executable_dir() / "orvane";
  return program;
}

}  // namespace orvane
