/*
 * Finds the machine's temperature inputs and reads them as degrees. Listing fills sensors_ and
 * inputs_ in step, so one index serves both, and finishes by reading every input. Later refreshes
 * only read those paths again, unless a transient failure left complete_ false, in which case the
 * whole list is rebuilt.
 */
#include "system_stats/sensors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

namespace {

constexpr const char hwmon_path[] = "sys/class/hwmon";
constexpr const char thermal_zone_path[] = "sys/class/thermal/thermal_zone0/temp";

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric order for names that differ in a number: hwmon2 before hwmon10.
bool shorter_first(const std::string& a, const std::string& b) {
  // With a shared prefix and no leading zeros, the shorter name has the smaller number; at equal
  // length, text order is numeric order.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool is_regular_file(int dir_fd, const std::string& name) {
  struct stat status;
  return ::fstatat(dir_fd, name.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
}

bool exists(int dir_fd, const char* name) {
  struct stat status;
  return ::fstatat(dir_fd, name, &status, 0) == 0;
}

}  // namespace

float parse_millidegrees(std::span<char> text) {
  // parse_float rejects trailing characters, so the newline must go first: "45500\n" becomes
  // "45500", then 45.5.
  auto end = std::remove(text.begin(), text.end(), '\n');
  std::string_view number(text.data(), static_cast<std::size_t>(end - text.begin()));
  std::optional<float> millidegrees = parse_float(number);
  return millidegrees ? *millidegrees / 1000.0f : 100.0f;
}

void SensorTable::list(int root_fd, KernelFile& file, DirectoryReader& directories) {
  sensors_.clear();
  inputs_.clear();
  complete_ = true;
  std::vector<std::string> hwmons;
  UniqueFd hwmon_directory = open_directory(root_fd, hwmon_path);
  // errno still belongs to the failed open here. A failure that isn't transient leaves the list
  // complete, so it isn't retried.
  if (hwmon_directory.get() < 0 && is_transient(errno))
    complete_ = false;
  if (hwmon_directory.get() >= 0) {
    directories.for_each(hwmon_directory.get(), [&](std::string_view name, unsigned char) {
      if (name.starts_with("hwmon"))
        hwmons.emplace_back(name);
    });
  }
  std::sort(hwmons.begin(), hwmons.end(), shorter_first);
  for (const std::string& hwmon : hwmons)
    list_channels(root_fd, std::string(hwmon_path) + '/' + hwmon, file, directories);

  if (exists(root_fd, thermal_zone_path)) {
    sensors_.push_back(Sensor{"CPU", 0});
    inputs_.emplace_back(thermal_zone_path);
  } else if (is_transient(errno)) {
    complete_ = false;
  }
  read_inputs(root_fd, file);
}

void SensorTable::list_channels(int root_fd, const std::string& hwmon, KernelFile& file,
                                DirectoryReader& directories) {
  UniqueFd directory = open_directory(root_fd, hwmon.c_str());
  if (directory.get() < 0) {
    complete_ = complete_ && !is_transient(errno);
    return;
  }
  std::vector<std::string> channels;
  directories.for_each(directory.get(), [&](std::string_view name, unsigned char) {
    constexpr std::string_view prefix = "temp", suffix = "_label";
    // The affixes take 10 characters, so "temp1_label" with 11 leaves "1", while "temp_label" has
    // no number and is passed over.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      return;
    std::string_view number =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (is_digits(number))
      channels.emplace_back(number);
  });
  std::sort(channels.begin(), channels.end(), shorter_first);

  for (const std::string& channel : channels) {
    std::string input = "temp" + channel + "_input";
    // Channel 1 is read from "temp1_input", else from plain "temp1"; with neither a regular file,
    // it is left out.
    if (!is_regular_file(directory.get(), input)) {
      input = "temp" + channel;
      if (!is_regular_file(directory.get(), input))
        continue;
    }
    std::string label_name = "temp" + channel + "_label";
    std::string label;
    if (std::optional<std::span<char>> bytes = file.read(directory.get(), label_name.c_str())) {
      std::string_view text = as_text(*bytes);
      std::remove_copy(text.begin(), text.end(), std::back_inserter(label), '\n');
    } else if (is_transient(errno)) {
      // The sensor is still added, with an empty label, until the next refresh lists again.
      complete_ = false;
    }
    sensors_.push_back(Sensor{std::move(label), 0});
    inputs_.push_back(hwmon + '/' + input);
  }
}

void SensorTable::refresh(int root_fd, KernelFile& file, DirectoryReader& directories) {
  // Also true before the first listing, as complete_ starts false. list() reads the inputs itself,
  // hence the early return.
  if (!complete_) {
    list(root_fd, file, directories);
    return;
  }
  read_inputs(root_fd, file);
}

void SensorTable::read_inputs(int root_fd, KernelFile& file) {
  // Each input is opened afresh: a kept descriptor would go on reading a file that was replaced.
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    // After a failed read, a newly listed sensor stays at its initial 0.
    if (std::optional<std::span<char>> bytes = file.read(root_fd, inputs_[i].c_str()))
      sensors_[i].temperature = parse_millidegrees(*bytes);
  }
}

}  // namespace velmo::system_stats::detail
