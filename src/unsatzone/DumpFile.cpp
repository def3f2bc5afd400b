/*
 * Copies one cell's column into a record and writes it out as a file. Resize has to run before
 * CopyColumn, which writes into arrays it takes to be sized already; the scalars, transpiration,
 * snow stacks and date are left for the caller to fill. WriteBinary lays the record out as raw
 * bytes, while WriteReadable sets current values above the copied ones. The heat and snow flags
 * must agree between sizing, copying and writing, because they decide which arrays exist.
 */
#include "unsatzone/DumpFile.h"

#include <optional>
#include <sstream>

#include "files/OutputFile.h"
#include "unsatzone/ColumnWork.h"

namespace {
constexpr size_t kColumnArrays = 14;
constexpr size_t kHeatArrays = 7;
constexpr size_t kSnowStacks = 4;

// The argument's type alone sets the width written: 4 bytes for an int32_t, 8 for a double, in the
// machine's own byte order. Changing a field's type therefore changes the file layout.
template <class T>
void Put(std::ostream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
// No element count is written, so a reader must already know the layer numbers and both flags to
// find where an array ends.
void PutAll(std::ostream& out, const std::vector<double>& v) {
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}
}  // namespace

void DumpRecord::Resize(int32_t snowLayers, int32_t soilLayers, int32_t landuseLayers, bool heatTransfer,
                        bool layeredSnow) {
  // Indices run from -S to N, hence the extra element. With S = 3 and N = 30 there are 34: index
  // -3 sits at 0, index 0 at 3 and index 30 at 33.
  const size_t length = static_cast<size_t>(snowLayers + soilLayers + 1);
  transpiration.assign(static_cast<size_t>(landuseLayers) + 1, 0.0);
  column.assign(kColumnArrays, std::vector<double>(length, 0.0));
  heat.assign(heatTransfer ? kHeatArrays : 0, std::vector<double>(length, 0.0));
  snowStacks.assign(layeredSnow ? kSnowStacks : 0, std::vector<double>(static_cast<size_t>(snowLayers) + 1, 0.0));
}

void DumpRecord::CopyColumn(const ColumnWork& w, bool heatTransfer) {
  const int32_t S = w.SnowLayers();
  const int32_t N = w.SoilLayers();
  // This order is also the order in the binary file, and WriteReadable picks arrays by position
  // (column[13] is thetaN, heat[1] is T), so a change here must be carried through both.
  const double* arrays[kColumnArrays] = {w.R, w.X, w.psi0, w.theta0, w.thetaStar, w.H, w.z,
                                         w.q, w.I, w.thetaS, w.D, w.thetaR, w.thetaMin, w.thetaN};
  for (size_t a = 0; a < kColumnArrays; ++a)
    for (int32_t k = -S; k <= N; ++k) column[a][static_cast<size_t>(k + S)] = arrays[a][k];
  if (!heatTransfer) return;
  const double* heats[kHeatArrays] = {w.f, w.T, w.lambda, w.dfdT, w.Ch, w.Qh, w.Tn};
  for (size_t a = 0; a < kHeatArrays; ++a)
    for (int32_t k = -S; k <= N; ++k) heat[a][static_cast<size_t>(k + S)] = heats[a][k];
}

DatedFamily DumpFile::Family(int32_t instance, bool readable) {
  DatedFamily family;
  family.stem = "MPI_" + std::to_string(instance);
  family.form = DatedFamily::Form::kSoilDump;
  family.tail = readable ? ".dmp_asc" : ".dmp";
  return family;
}

std::string DumpFile::Name(int32_t instance, const DumpFindings& f, int32_t row, int32_t column, int32_t substep,
                           const StepDate& date, bool readable) {
  DatedFamily::DumpCell cell;
  if (f.heat != DumpFindings::kNone) cell.marks.emplace_back("heat", f.heat);
  if (f.theta != DumpFindings::kNone) cell.marks.emplace_back("theta", f.theta);
  // Unlike the other marks, this one has no layer number to carry.
  if (f.dgw) cell.marks.emplace_back("dgw", std::nullopt);
  if (f.thetaSnow != DumpFindings::kNone) cell.marks.emplace_back("thetasnow", f.thetaSnow);
  cell.row = row, cell.column = column, cell.count = substep;
  return Family(instance, readable).DumpNameAt(date, cell);
}

void DumpFile::WriteBinary(const std::string& name, const DumpRecord& d, const std::vector<double>& landuse,
                           bool heatTransfer, bool layeredSnow) {
  std::ostringstream out(std::ios::binary);
  Put(out, d.subbasin);
  Put(out, d.psim);
  Put(out, d.input);
  Put(out, d.baseflow);
  PutAll(out, d.transpiration);
  for (const std::vector<double>& a : d.column) PutAll(out, a);
  if (heatTransfer) {
    for (const std::vector<double>& a : d.heat) PutAll(out, a);
    Put(out, d.dth);
  }
  if (layeredSnow) {
    for (const std::vector<double>& a : d.snowStacks) PutAll(out, a);
    for (double v : d.snowValues) Put(out, v);
  }
  Put(out, d.soil);
  PutAll(out, landuse);
  // Hour comes first and year last, each narrowed to 4 bytes.
  for (int64_t v : {d.date.hour, d.date.day, d.date.month, d.date.year}) Put(out, static_cast<int32_t>(v));
  Put(out, d.nw);
  Put(out, d.dtw);
  Put(out, d.top);
  // These follow the date block, apart from the heat arrays above, and add 28 bytes: 8 for nh, 4
  // for r and 8 for each temperature.
  if (heatTransfer) {
    Put(out, d.nh);
    Put(out, d.r);
    Put(out, d.Tair);
    Put(out, d.Tsurf);
  }
  // a file that cannot be written stays unwritten; the run goes on
  WriteOutputFile(name, kUse, out.str());
}

void DumpFile::WriteReadable(const std::string& name, const DumpRecord& now, const DumpRecord& start,
                             bool heatTransfer, bool layeredSnow) {
  if (!heatTransfer && !layeredSnow) return;
  std::ostringstream out;
  out << "this file contains some values in human readabel format for layered snow model and heat transfer model\n";
  // Starting at 1 leaves out the first element of each array. The stream keeps its default six
  // significant digits, so exact values are found only in the binary file.
  const auto pair = [&](const char* label, const char* dumpLabel, const std::vector<double>& a,
                        const std::vector<double>& b, size_t from) {
    out << label;
    for (size_t i = from; i < a.size(); ++i) out << a[i] << "\t";
    out << "\n" << dumpLabel;
    for (size_t i = from; i < b.size(); ++i) out << b[i] << "\t";
    out << "\n";
  };
  if (layeredSnow) {
    // levels 1..S of the four stacks
    pair("     swes ", "dump.swes ", now.snowStacks[0], start.snowStacks[0], 1);
    pair("     swel ", "dump.swel ", now.snowStacks[1], start.snowStacks[1], 1);
    // Thickness is stack 3 and density stack 2, so the printed order differs from the stored one.
    pair("     thickSnow ", "dump.thickSnow ", now.snowStacks[3], start.snowStacks[3], 1);
    pair("     densSnow ", "dump.densSnow ", now.snowStacks[2], start.snowStacks[2], 1);
  }
  if (heatTransfer) {
    // layers 1-S..N: the arrays start at -S
    pair("     theta_sl ", "dump.theta_sl ", now.column[13], start.column[13], 1);
    pair("     SE_sl ", "dump.SE_sl ", now.heat[0], start.heat[0], 1);
    pair("     temper_sl ", "dump.temper_sl ", now.heat[1], start.heat[1], 1);
    pair("     lambda_sl ", "dump.lambda_sl ", now.heat[2], start.heat[2], 1);
    pair("     dEOverdT_sl ", "dump.dEOverdT_sl ", now.heat[3], start.heat[3], 1);
    pair("     heatcap_sl ", "dump.heatcap_sl ", now.heat[4], start.heat[4], 1);
    out << "    Tsurf " << now.Tsurf << "\t\n";
    out << "dump.Tsurf " << start.Tsurf << "\t\n";
  }
  // a file that cannot be written stays unwritten; the run goes on
  WriteOutputFile(name, kUse, out.str());
}
