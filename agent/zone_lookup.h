// One named IANA zone, read from its own zone file.
//
// date::locate_zone, and the first use of any of the date library's zones,
// builds the library's whole zone list (a stat of every file under the
// zoneinfo folder); a refresh needs one zone's offsets. find_zone accepts
// exactly the names that list holds (a file below the zoneinfo folder, no
// component starting with "." or "posix", none of the folder's data files)
// and reads that one file, giving the same local times as the library's zone
// of that name. Unknown names, names that would leave the folder, a missing
// zone folder or an unreadable zone file give nullptr. Never throws; safe
// from any thread; a zone lives until the process ends.
#pragma once

#include <date/date.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

class ZoneRules {
 public:
  // From the 64-bit part of a TZif (version 2 or later) file; `ok()` is
  // false when the text is not one.
  ZoneRules(std::string name, std::string_view tzif);
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

  // The wall clock of `instant`: the offset of the last change at or before
  // it; before the first change, the zone's first standard-time offset. After
  // the last stored change the last offset holds (the file's rule text for
  // later years is not read, as the date library does not read it).
  date::local_seconds to_local(date::sys_seconds instant) const;

 private:
  std::string name_;
  std::vector<std::int64_t> changes_;  // seconds since the epoch, ascending
  std::vector<std::int32_t> offsets_;  // offsets_[i] holds from changes_[i]
  std::int32_t initial_ = 0;           // before changes_[0]
  bool ok_ = false;
};

const ZoneRules* find_zone(std::string_view name);

}  // namespace orvane::agent
