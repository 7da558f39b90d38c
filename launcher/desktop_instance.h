// The per-user instance of the desktop launcher: its folder ("~/.halvik"), the
// instance lock "desktop.lock" and the address file "desktop-address.txt".
//
// prepare_user_folder: creates the folder when missing (mode 0700, this last
//   level only) and makes an existing one owned by this user owner-only too,
//   since it holds the ledger, the log and the dashboard data. Throws
//   std::system_error when it cannot be created or is not a folder.
// acquire: opens "desktop.lock" (created 0600 when missing), writes "0" into
//   an empty one, and takes an exclusive, non-blocking whole-file lock on that
//   open file (flock). The lock belongs to the open file, so a second acquire
//   fails even inside the same process. Gives the held lock, or std::nullopt
//   when another holder has it or any step fails. The lock lasts as long as
//   the InstanceLock object (or the process).
// existing_url: the trimmed content of the address file when all of it is
//   "http://127.0.0.1:<1 to 5 digits>/"; std::nullopt otherwise or unreadable.
// write_address_file: replaces the address file's content with `base_url`
//   (no line end), atomically. Throws on failure.
// All are safe from any thread; nothing here is global.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kLockFileName = "desktop.lock";
inline constexpr std::string_view kAddressFileName = "desktop-address.txt";

class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_;
};

void prepare_user_folder(const std::filesystem::path& folder);

std::optional<InstanceLock> acquire(const std::filesystem::path& folder);

std::optional<std::string> existing_url(const std::filesystem::path& folder);

// True when `text` is exactly a recorded address of the form above.
bool is_recorded_address(std::string_view text);

void write_address_file(const std::filesystem::path& folder, const std::string& base_url);

}  // namespace orvane
