#pragma once
// A generated routing network for the benchmarks: 1,000 sub-basins in 500
// routing descriptions forming a binary tree. Routing sub-basin i has the
// code 2i, its own tributary 2i-1 and the routing sub-basins 2i and 2i+1 as
// further tributaries; descriptions run from the leaves to the outlet.
#include <memory>
#include <sstream>
#include <string>

#include "routing/RoutingRig.h"

struct RoutingBenchNetwork {
  static constexpr int32_t kRoutings = 500;
  static constexpr int32_t kSubbasins = 2 * kRoutings;

  routing_test::RoutingRig rig;
  int32_t timeSplitting;

  RoutingBenchNetwork(int32_t tracerCount, int32_t splitting)
      : rig(EqualSubbasins(), tracerCount, kFatal), timeSplitting(splitting) {
    for (int32_t k = 1; k <= tracerCount; ++k) {
      rig.tracers[static_cast<size_t>(k)].radioactive = k == 1 ? 1 : 0;
      rig.tracers[static_cast<size_t>(k)].half_time = k == 1 ? 30.0 : TracerDefinition::kNoHalfTime;
    }
  }

  // The [routing_model] section of the network.
  std::string Section() const {
    std::ostringstream text;
    text << "[routing_model]\n1\n60\n1 2000 20 " << timeSplitting << "\nqstat.txt 0\nnone.txt\n0\n0\n";
    for (int32_t i = kRoutings; i >= 1; --i) {
      text << "TG " << 2 * i << " A=" << 20.0 * UpstreamCount(i) << " F=1\n";
      text << "OL " << 2 * i - 1 << Channel(i, 0) << "\n";
      for (int32_t child : {2 * i, 2 * i + 1})
        if (child <= kRoutings) text << "OL " << 2 * child << Channel(i, child) << "\n";
    }
    return text.str();
  }

  // The model of the given sections (the network's by default); null when its set-up fails.
  std::unique_ptr<abflussmodellklasse> Build(const std::string& sections = {}) {
    int32_t error = 0;
    auto model = rig.Build(sections.empty() ? Section() : sections, &error, "1");
    return error == 0 ? std::move(model) : nullptr;
  }

 private:
  // codes 1..n, 20 km2 each
  static routing_test::Subbasins EqualSubbasins() {
    routing_test::Subbasins subbasins;
    for (int32_t i = 1; i <= kSubbasins; ++i) subbasins.emplace_back(i, 20.0);
    return subbasins;
  }

  // sub-basins upstream of routing sub-basin i's outlet, its own two included
  static int32_t UpstreamCount(int32_t i) {
    if (i > kRoutings) return 0;
    return 2 + UpstreamCount(2 * i) + UpstreamCount(2 * i + 1);
  }
  // channel values that vary over the network: lengths 4-20 km, widths 4-20 m
  static std::string Channel(int32_t i, int32_t child) {
    const int32_t k = (i * 7 + child * 3) % 17;
    std::ostringstream text;
    text << " kh=" << 2 + k % 5 << " kv=" << 10 + k << " bm=" << 4 + k << " bf=" << 40 + 5 * k << " dmax=" << 1 + 0.1 * k
         << " Mm=30 Mf=15 I=" << 0.0005 + 0.0001 * k << " L=" << 4000 + 1000 * k << " A=" << 20.0 * (child ? UpstreamCount(child) : 1);
    return text.str();
  }
};
