/*
 * Picks five fields out of meminfo text, converts them as they are stored, and derives used memory
 * from them on request. An update overwrites only fields that parse, so figures of an earlier
 * update can stand beside new ones.
 */
#include "system_stats/meminfo.h"

#include <limits>
#include <optional>

#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

std::uint64_t kibibytes_to_kilobytes(std::uint64_t kibibytes) {
  // × 1024 / 1000 = × 128 / 125, split so that no intermediate product can wrap.
  std::uint64_t whole = saturating_mul(kibibytes / 125, 128);
  // The remainder is at most 124, so its product stays small. For 130: 1 × 128 + 5 × 128 / 125 =
  // 133, rounded down.
  return saturating_add(whole, kibibytes % 125 * 128 / 125);
}

void Meminfo::update(std::string_view text) {
  struct Field {
    std::string_view name;
    std::uint64_t* value;
    bool found;
  };
  Field fields[] = {{"MemTotal", &total_, false},
                    {"MemFree", &free_, false},
                    {"Buffers", &buffers_, false},
                    {"Cached", &cached_, false},
                    {"SReclaimable", &reclaimable_, false}};
  // Counts names still to be found, so the scan stops early once all have appeared.
  std::size_t left = std::size(fields);
  while (!text.empty() && left > 0) {
    std::string_view line = take_line(text);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view name = line.substr(0, colon);
    for (Field& field : fields) {
      if (field.found || field.name != name)
        continue;
      // The first line of a name counts, even when its value is missing.
      field.found = true;
      --left;
      std::string_view rest = line.substr(colon + 1);
      skip_blanks(rest);
      std::optional<std::uint64_t> kibibytes = take_u64(rest);
      // The number must end at a blank or the line's end: "12kB" is refused and the old value
      // stays.
      if (kibibytes && (rest.empty() || is_blank(rest.front())))
        *field.value = kibibytes_to_kilobytes(*kibibytes);
      break;
    }
  }
}

std::uint64_t Meminfo::used() const {
  // Saturating sums keep an oversized total from wrapping to a small one, which would pass the
  // check below.
  std::uint64_t unused =
      saturating_add(saturating_add(free_, buffers_), saturating_add(cached_, reclaimable_));
  return unused > total_ ? 0 : total_ - unused;
}

}  // namespace velmo::system_stats::detail
