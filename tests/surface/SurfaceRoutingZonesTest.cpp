#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "SurfaceRig.h"

using namespace kavro_test;

namespace {

StepDate Hour(int64_t h) { return StepDate{2021, 7, 1 + (h - 1) / 24, (h - 1) % 24 + 1}; }

}  // namespace

TEST(SurfaceRoutingZones, SharesCumulativeWeightsAndLog) {
  SurfaceRig rig(2, 2);
  OwnedGrid flowTimes(2, 2, 1.0);
  flowTimes[2][1] = 2.4;
  flowTimes[2][2] = 3.0;
  rig.Register("flow_times", flowTimes);
  auto m = rig.Make(SurfaceSection{});
  rig.InitTracers(*m);
  EXPECT_EQ(m->MaxZeit(1), 3.0);
  const double relCellSum[4] = {0, 4, 2, 1};
  for (int32_t z = 1; z <= 3; ++z) {
    EXPECT_EQ(m->Zone(0, 0, 1, z).relCellSum, relCellSum[z]) << z;
    EXPECT_EQ(m->Zone(1, 0, 1, z).relCellSum, relCellSum[z]) << z;
    EXPECT_EQ(m->Zone(1, 0, 1, z).count, relCellSum[z]) << z;
    EXPECT_EQ(m->Zone(0, 0, 1, z).count, 0.0) << z;
    EXPECT_EQ(m->Zone(0, 0, 1, z).zoneValue, z);
  }
  EXPECT_EQ(m->Zone(0, 0, 1, 1).relativeShare, 0.5);
  EXPECT_EQ(m->Zone(1, 0, 1, 3).relativeShare, 0.25);
  EXPECT_NE(ReadFile("modell_0.log").find("TG\t   1\t(  3\tZonen):\t0.500\t0.250\t0.250\n"), std::string::npos);
  m->FinishRun(false);
}

TEST(SurfaceRoutingZones, FlowTimeBelowOneCountsInTheFirstZone) {
  // the river cell next to the outlet has the flow time 0.7: its water leaves in the same step
  SurfaceRig rig(1, 2);
  rig.River(1, 2);
  OwnedGrid flowTimes(1, 2, 1.3);
  flowTimes[1][2] = 0.7;
  rig.Register("flow_times", flowTimes);
  auto m = rig.Make(SurfaceSection{});
  rig.InitTracers(*m);
  EXPECT_EQ(m->MaxZeit(1), 1.3);  // one zone
  EXPECT_EQ(m->Zone(1, 0, 1, 1).relCellSum, 2.0);
  rig.Step(*m, kDay, [](int32_t, int32_t c) { return c == 2 ? 6.0 : 0.0; });
  // both cells count in zone 1; the river cell's 6 mm over the two cells' weight
  EXPECT_DOUBLE_EQ(m->DirectRunoffIn()[0][1], 6.0 / 2.0);
  m->FinishRun(false);
}

TEST(SurfaceRoutingZones, EmptyFirstZoneIs61) {
  SurfaceRig rig(2, 2);
  OwnedGrid flowTimes(2, 2, 2.0);
  flowTimes[2][2] = 3.0;
  rig.Register("flow_times", flowTimes);
  auto m = rig.Make(SurfaceSection{});
  EXPECT_EQ(CodeOf([&] { rig.InitTracers(*m); }), 61);
  EXPECT_NE(rig.Console().find("in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"),
            std::string::npos);
  // the log shows the sub-basin's line up to its empty first zone
  const std::string log = ReadFile("modell_0.log");
  const std::string line = "Flow time distribution:\nTG\t   1\t(  3\tZonen):\t0.000";
  bool endsThere = false;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    const size_t next = at + line.size();
    endsThere = endsThere || next == log.size() || log[next] != '\t';
  }
  EXPECT_TRUE(endsThere);
  m->FinishRun(false);
}

TEST(SurfaceRoutingZones, WaterOfZoneThreeLeavesTwoStepsLater) {
  SurfaceRig rig(1, 3);
  rig.River(1, 3);
  rig.dem[1][1] = 100.0, rig.dem[1][2] = 100.0, rig.dem[1][3] = 100.0;
  OwnedGrid flowTimes(1, 3, 1.0);
  flowTimes[1][2] = 2.0;
  flowTimes[1][3] = 3.0;
  rig.Register("flow_times", flowTimes);
  auto m = rig.Make(SurfaceSection{});
  rig.InitTracers(*m);
  for (int64_t h = 1; h <= 4; ++h) {
    rig.Step(*m, Hour(h), [&](int32_t, int32_t c) { return h == 1 && c == 3 ? 9.0 : 0.0; });
    const double qd = m->DirectRunoffIn()[0][1];
    if (h == 3) {
      EXPECT_DOUBLE_EQ(qd * m->Zone(0, 0, 1, 1).relCellSum, 9.0);
    } else {
      EXPECT_EQ(qd, 0.0) << h;
    }
  }
  m->FinishRun(false);
}

// The soil model leaves the direct runoff and interflow of each sub-step in
// its grids: with two sub-steps the step's runoff of a cell is twice each.
TEST(SurfaceRoutingZones, EverySubstepsRunoffCounts) {
  SurfaceRig rig(1, 1);
  rig.River(1, 1);
  auto m = rig.Make(SurfaceSection{}, 2);
  rig.InitTracers(*m);
  rig.interflow[1][1] = 4.0;
  rig.Step(*m, Hour(1), [](int32_t, int32_t) { return 3.0; });
  EXPECT_DOUBLE_EQ(m->DirectRunoffIn()[0][1], 6.0);
  EXPECT_DOUBLE_EQ(m->InterflowIn()[0][1], 8.0);
  m->FinishRun(false);
}

TEST(SurfaceRoutingZones, LinearStorageMatchesLfilter) {
  // one river cell: QD is the cell's direct runoff; QDd its single linear storage
  SurfaceRig rig(1, 1);
  rig.River(1, 1);
  auto m = rig.Make(SurfaceSection{});
  rig.InitTracers(*m);
  double kelsqd[2] = {0.0, 240.0}, kelsqi[2] = {0.0, 60.0};
  m->SetDirectRunoffRecession(kelsqd);
  m->SetInterflowRecession(kelsqi);
  TracerSubbasinTable baseflow;
  baseflow.Resize(0, 1);
  baseflow[0][1] = 0.25;
  m->SetBaseflowInput(&baseflow);
  const double input[10] = {0, 3.0, 1.5, 0, 0, 2.0, 0, 0, 0, 0};
  // scipy.signal.lfilter([1-k], [1,-k], QD), k = exp(-60/240): tools/surface_reference.py
  const double expected[10] = {0,
                               0.66359765078578536,
                               0.84860919546920699,
                               0.66089750595301333,
                               0.51470749516614522,
                               0.8432530341453055,
                               0.65672612331970204,
                               0.51145881910483193,
                               0.3983245288276191,
                               0.31021545496749814};
  double interflowOut = 0.0;
  for (int64_t h = 1; h <= 10; ++h) {
    rig.interflow[1][1] = h == 2 ? 4.0 : 0.0;
    rig.Step(*m, Hour(h), [&](int32_t, int32_t) { return input[h - 1]; });
    EXPECT_NEAR(m->DirectRunoffOut()[0][1], expected[h - 1], 1e-14) << h;
    const double k = std::exp(-1.0);  // kelsqi equal to the step
    interflowOut = k * interflowOut + (1 - k) * (h == 2 ? 4.0 : 0.0);
    EXPECT_NEAR(m->InterflowOut()[0][1], interflowOut, 1e-14) << h;
    EXPECT_DOUBLE_EQ((*m->GetTotalRunoff())[0][1], m->DirectRunoffOut()[0][1] + m->InterflowOut()[0][1] + 0.25);
  }
  m->FinishRun(false);
}

// The baseflow comes per sub-basin of the soil model and is read for every
// zone of the zone grid: a table of fewer sub-basins ends the set-up naming
// both counts; one of as many or more is taken.
TEST(SurfaceRoutingZones, ABaseflowTableOfFewerSubbasinsThanZonesEndsTheSetUp) {
  for (const int32_t subbasins : {1, 2, 3}) {
    SurfaceRig rig(1, 2);
    rig.River(1, 2);
    rig.zone[1][2] = 2.0;
    auto m = rig.Make(SurfaceSection{});
    rig.InitTracers(*m);
    TracerSubbasinTable baseflow;
    baseflow.Resize(0, subbasins);
    const int code = CodeOf([&] { m->SetBaseflowInput(&baseflow); });
    EXPECT_EQ(code, subbasins < 2 ? 43 : 0) << subbasins;
    EXPECT_EQ(rig.Console().find("the baseflow handed to the surface routing (SurfaceRoutingModel) holds 1 "
                                 "sub-basins of zonegrid_soilmodel (unsatzon_model), but the surface routing "
                                 "counts 2 zones of the zone grid") != std::string::npos,
              subbasins < 2)
        << rig.Console();
    m->FinishRun(false);
  }
}

// The soil model's glacier runoff of a sub-basin is part of the total the
// channel routing takes: the surface routing makes the total anew each step.
TEST(SurfaceRoutingZones, TotalRunoffCarriesTheGlacierRunoff) {
  SurfaceRig rig(1, 1);
  rig.River(1, 1);
  auto m = rig.Make(SurfaceSection{});
  rig.InitTracers(*m);
  TracerSubbasinTable baseflow;
  baseflow.Resize(0, 1);
  baseflow[0][1] = 0.25;
  m->SetBaseflowInput(&baseflow);
  std::vector<double> glacier = {0.0, 0.5};
  m->SetGlacierRunoff(&glacier);
  for (int64_t h = 1; h <= 2; ++h) {
    glacier[1] = 0.5 * static_cast<double>(h);
    rig.Step(*m, Hour(h), [](int32_t, int32_t) { return 1.0; });
    EXPECT_DOUBLE_EQ((*m->GetTotalRunoff())[0][1],
                     m->DirectRunoffOut()[0][1] + m->InterflowOut()[0][1] + 0.25 + glacier[1])
        << h;
  }
  m->FinishRun(false);
}

TEST(SurfaceRoutingZones, StateFileCarriesZonesAndStorages) {
  SurfaceRig rig(2, 2);
  rig.River(2, 2);
  OwnedGrid flowTimes(2, 2, 1.0);
  flowTimes[2][2] = 2.0;
  rig.Register("flow_times", flowTimes);
  double kelsq[2] = {0.0, 300.0};
  const std::string name = "state.txt";
  TracerSubbasinTable baseflow;
  baseflow.Resize(0, 1);

  auto first = rig.Make(SurfaceSection{});
  rig.InitTracers(*first);
  first->SetDirectRunoffRecession(kelsq);
  first->SetInterflowRecession(kelsq);
  first->SetBaseflowInput(&baseflow);
  first->ReadStorageFile(&name, 4);  // mode 4: nothing read, the section is written at the end
  for (int64_t h = 1; h <= 3; ++h) {
    rig.interflow[1][1] = 1.0 + h;
    rig.Step(*first, Hour(h), [&](int32_t r, int32_t c) { return r == 2 && c == 2 ? 3.0 * h : 0.0; });
  }
  FlowTimeZone zones[2][3];
  for (int32_t q = 0; q < 2; ++q)
    for (int32_t z = 1; z <= 2; ++z) zones[q][z] = first->Zone(q, 0, 1, z);
  const double qdd = first->DirectRunoffOut()[0][1], qii = first->InterflowOut()[0][1];
  first->FinishRun(false);
  const std::string text = ReadFile(rig.dir / name);
  EXPECT_EQ(text.rfind("[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n", 0), 0u) << text;
  EXPECT_NE(text.find("1 2 (zone 1 and maxzeit)\n"), std::string::npos);
  EXPECT_NE(text.find(" (QIi[0][1])\n\n"), std::string::npos);

  // a later run starts from the section
  SurfaceRig again(2, 2);
  again.River(2, 2);
  again.Register("flow_times", flowTimes);
  WriteFile(again.dir / name, "[routing_model]\nsomething\n" + text);
  auto second = again.Make(SurfaceSection{});
  again.InitTracers(*second);
  second->ReadStorageFile(&name, 1);
  for (int32_t q = 0; q < 2; ++q)
    for (int32_t z = 1; z <= 2; ++z) {
      const FlowTimeZone& a = zones[q][z];
      const FlowTimeZone& b = second->Zone(q, 0, 1, z);
      EXPECT_NEAR(b.sum, a.sum, 1e-5 * std::fabs(a.sum)) << q << z;
      EXPECT_EQ(b.count, a.count);
      EXPECT_EQ(b.relCellSum, a.relCellSum);
      EXPECT_EQ(b.relativeShare, a.relativeShare);
    }
  EXPECT_NEAR(second->DirectRunoffOut()[0][1], qdd, 1e-5 * qdd);  // six digits of "%g"
  EXPECT_NEAR(second->InterflowOut()[0][1], qii, 1e-5 * qii);
  second->FinishRun(false);

  // a different flow-time grid or tracer set: 71
  struct Mismatch {
    std::string edit, from, to, text;
  };
  const Mismatch cases[] = {
      {"maxzeit", "1 2 (zone", "1 3 (zone", "maxzeit of actual subbasin:\nvalue in actual control is:   2\nbut value "
                                             "in storage file is: 3"},
      {"tracers", "0 (number of tracers)", "1 (number of tracers)", "number of tracers"},
      {"short zone line", "(zoneFZT_QI", "x (zoneFZT_QI", "number of fields for zonal statistics QI"},
  };
  for (const Mismatch& c : cases) {
    SurfaceRig other(2, 2);
    other.River(2, 2);
    other.Register("flow_times", flowTimes);
    std::string edited = text;
    const size_t at = c.edit == "short zone line" ? edited.find(" (zoneFZT_QI") : edited.find(c.from);
    if (c.edit == "short zone line") {
      // drop the last number of the first interflow zone line
      const size_t lineStart = edited.rfind('\n', at) + 1;
      edited.replace(lineStart, at - lineStart, "1 2 3 4");
    } else {
      edited.replace(at, c.from.size(), c.to);
    }
    WriteFile(other.dir / name, edited);
    auto m = other.Make(SurfaceSection{});
    other.InitTracers(*m);
    EXPECT_EQ(CodeOf([&] { m->ReadStorageFile(&name, 1); }), 71) << c.edit;
    EXPECT_NE(other.Console().find(c.text), std::string::npos) << c.edit << other.Console();
    m->FinishRun(false);
  }

  // no file, or no such section: a restart that would start the zones cold ends
  for (const auto& [content, code, text] :
       {std::tuple{"", 64, "error opening storage content file "},
        std::tuple{"[routing_model]\n1\n", 71, "error locking for the section [SurfaceRoutingModel]"}}) {
    SurfaceRig none(2, 2);
    none.Register("flow_times", flowTimes);
    if (*content) WriteFile(none.dir / name, content);
    auto m = none.Make(SurfaceSection{});
    none.InitTracers(*m);
    EXPECT_EQ(CodeOf([&] { m->ReadStorageFile(&name, 1); }), code) << text;
    EXPECT_NE(none.Console().find(text), std::string::npos) << none.Console();
    m->FinishRun(false);
  }
}
