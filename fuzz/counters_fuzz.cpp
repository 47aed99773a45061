// rx_bytes and tx_bytes of a network interface, through the collector over a fake sysfs: the
// pieces of the input are the counters' readings, refresh after refresh.
#include "fuzz_support.h"
#include "system_stats/system_stats.h"

using namespace velmo::system_stats;

namespace {

const velmo::fuzz::FuzzTree& tree() {
  static velmo::fuzz::FuzzTree fake;
  return fake;
}

constexpr const char rx_path[] = "sys/class/net/eth0/statistics/rx_bytes";
constexpr const char tx_path[] = "sys/class/net/eth0/statistics/tx_bytes";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velmo::fuzz::FuzzTree& root = tree();
  std::vector<std::string_view> pieces = velmo::fuzz::readings(velmo::fuzz::as_text(data, size), 4);
  root.write(rx_path, pieces[0]);
  root.write(tx_path, pieces.back());
  SystemStats stats = SystemStats::for_networks(root.c_str());
  FUZZ_CHECK(stats.networks().size() == 1);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    root.write(rx_path, pieces[i]);
    root.write(tx_path, pieces[pieces.size() - 1 - i]);
    stats.refresh_networks();
    const NetworkInterface& interface = stats.networks()[0];
    FUZZ_CHECK(interface.received() <= interface.rx_bytes);
    FUZZ_CHECK(interface.transmitted() <= interface.tx_bytes);
  }
  return 0;
}
