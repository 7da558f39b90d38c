// Telling a new label for the same field from a real change of venue.
// Pure functions, thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace orvane::agent {

// Words ignored when venue names are compared.
const std::set<std::string>& _VENUE_FILLER();

// Metres within which two coordinates are the same place.
inline constexpr double SAME_PLACE_METRES = 75;

// The set of maximal [a-z0-9] runs of the lower-cased text, filler dropped.
std::set<std::string> venue_tokens(std::string_view text);

// Whether two venue names name the same place: an empty token set matches
// anything; different all-digit token sets never match; otherwise one set
// must contain the other.
bool same_venue(std::string_view a, std::string_view b);

// Great-circle distance in metres (Earth radius 6,371,000 m). Coordinates
// may be numbers or texts that read as numbers; nullopt when one cannot be
// read or the result is not finite.
std::optional<double> distance_meters(const json& lat1, const json& lng1, const json& lat2,
                                      const json& lng2);

// Lower-cased, every run of characters other than [a-z0-9] as one blank,
// trimmed.
std::string normalized_address(std::string_view text);

// "same", "moved" or "unknown" for an old and a new snapshot entry: field
// id, then pitch, coordinates (SAME_PLACE_METRES), address words, then the
// names (same_venue); the first signal both sides carry decides.
std::string venue_relation(const json& old_entry, const json& new_entry);

}  // namespace orvane::agent
