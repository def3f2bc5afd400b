/*
 * Takes water out of the flow of a channel, one object per abstraction, by a threshold and share,
 * by a dated input table or by a rule table. AttachContext has to come first, because
 * ReadParameters already uses the log, the area, the step length and the tracer count;
 * ReadParameters then fixes the mode on which the other methods branch, and ReadRules follows it.
 * In each step Abstract works in depths over the effective area and adds its result to the
 * caller's running total, while the rules themselves are evaluated as rates. EvaluateRules is a
 * separate path that starts from a volume and returns a rate.
 */
#include "core/FileRefusal.h"
#include "routing/AL_class.h"

#include <algorithm>
#include <cmath>

#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "io/GridFileFormat.h"
#include "routing/RoutingUnits.h"
#include "routing/routingclass.h"

namespace {

constexpr uint64_t kInputBufferBytes = 100000;
constexpr size_t kMaxName = 1200;

// A ")" ends a word of an element written in parentheses.
std::string CutAtParenthesis(std::string word) {
  const size_t close = word.find(')');
  if (close != std::string::npos) word.resize(close);
  return word;
}

}  // namespace

// The context is kept as a pointer, not copied, so it must outlive this object: step length,
// tracers and directories are read from it later.
void AL_class::AttachContext(const RoutingContext& context, int32_t routingCode, double area, double factor) {
  context_ = &context;
  log_ = context.log;
  tracerCount_ = context.tracerCount;
  routingCode_ = routingCode;
  area_ = area;
  factor_ = factor;
}

void AL_class::ReadParameters(int32_t number, DescriptionCursor& stream, const StepDate& start) {
  number_ = number;
  // The position is saved before the word is consumed, so that a refusal can point at the mode
  // itself and not behind it.
  const size_t modeAt = stream.Position();
  const std::string mode = CutAtParenthesis(stream.WordAfterEquals(kMaxName));
  const auto word = [&] {
    std::string w;
    stream.Word(w, kMaxName);
    return CutAtParenthesis(w);
  };
  if (mode == "intern") {
    mode_ = kIntern;
  } else if (mode == "intern_with_rule") {
    mode_ = kInternWithRule;
  } else if (mode == "intern_with_rule_from_reservoir") {
    mode_ = kFromReservoir;
  } else if (mode == "extern") {
    mode_ = kExtern;
    resultFile_ = word();
  } else if (mode == "extern_with_rule") {
    mode_ = kExternWithRule;
    resultFile_ = word();
  } else if (mode == "from_file") {
    mode_ = kFromFile;
    const size_t key = stream.Find("input_file", stream.Position());
    // The key "input_file" has 10 characters, so reading goes on right behind it. Without the key
    // the cursor moves to the end of the text, and no unrelated word is taken for the file name.
    stream.SetPosition(key == DescriptionCursor::npos ? stream.Text().size() : key + 10);
    inputFile_ = CutAtParenthesis(stream.WordAfterEquals(kMaxName));
    inputColumn_ = stream.IntegerAfterEquals();
    resultFile_ = CutAtParenthesis(stream.WordAfterEquals(kMaxName));
  } else {
    ThrowFatal(*log_, kUnknownMode, stream.RefusalHead(modeAt), "the modus \"", mode,
               "\" is not supported for abstraction ", number);
  }

  if (mode_ == kIntern || mode_ == kExtern) {
    const size_t thresholdAt = stream.Position();
    bool complete = stream.Number(threshold_);
    const size_t shareAt = stream.Position();
    // After the first number that fails, the following ones are not tried, so a later number
    // cannot slip into the place of an earlier one.
    complete = complete && stream.Number(fraction_);
    const size_t maximumAt = stream.Position();
    complete = complete && stream.Number(maximum_);
    if (!complete)
      *log_ << "WARNING: abstraction " << number_
            << ": threshold, fraction and maximum cannot be read completely; the missing ones are taken as 0"
            << DiagnosticsLog::kEndMarker;
    // a share above 1, or a threshold below 0, takes more water than the channel holds
    if (!(fraction_ >= 0.0 && fraction_ <= 1.0))
      ThrowFatal(*log_, kUnknownMode, stream.RefusalHead(shareAt), "abstraction ", number_, ": the share ", fraction_,
                 " of the water above the threshold lies outside 0 to 1");
    // The negated comparison also refuses NaN, which a plain test for below 0 would let pass.
    if (!(threshold_ >= 0.0))
      ThrowFatal(*log_, kUnknownMode, stream.RefusalHead(thresholdAt), "abstraction ", number_, ": the threshold ",
                 threshold_, " lies below 0; it must be 0 or above");
    // a negative maximum would put water into the channel it is taken from
    if (!(maximum_ >= 0.0))
      ThrowFatal(*log_, kUnknownMode, stream.RefusalHead(maximumAt), "abstraction ", number_, ": the maximum ",
                 maximum_, " lies below 0; it must be 0 or above");
    const std::string unit = word();
    convertedFromRate_ = unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
                         unit.find("m3s") != std::string::npos;
    // Limits given as rates become depths per time step here, so that Abstract can compare them
    // with the channel water directly. The flag stays set because such depths depend on the area
    // and SetArea has to rescale them.
    if (convertedFromRate_) {
      threshold_ = RateToDepth(threshold_, EffectiveArea(), context_->stepMinutes);
      maximum_ = RateToDepth(maximum_, EffectiveArea(), context_->stepMinutes);
    }
  }
  if (mode_ == kFromFile) OpenInput(start);
  if (WritesFile()) {
    resultFile_ = gridfile::PrefixDirectory(context_->outputDir, resultFile_);
    std::string columns = "YY\tMM\tDD\tHH\tm^3/s";
    for (int32_t k = 1; k <= tracerCount_; ++k) columns += "\t" + (*context_->tracers)[static_cast<size_t>(k)].tag;
    int error = 0;
    if (!buffer_.CreateFile(*log_, resultFile_, columns, "abstraction_" + std::to_string(number_), &error))
      ThrowFatal(*log_, kFileOpen, "error opening ", resultFile_, " for abstraction ", number_, " (",
                 FailureReason(error), ")");
    // A row holds four date columns, the flow and one value per tracer, 8 bytes each: with 2
    // tracers (2 + 1) * 8 + 32 = 56 bytes, which is 7 columns. The row count and the column count
    // passed to Allocate must change together.
    const int64_t rows = ResultRowBuffer::kBufferBytes / ((tracerCount_ + 1) * 8 + 32);
    buffer_.Allocate(rows, tracerCount_ + 5);
  }
}

void AL_class::OpenInput(const StepDate& start) {
  input_ = std::make_unique<TimeSeriesReader>();
  TimeSeriesReader& reader = *input_;
  ClaimInputFile(inputFile_, "the table of abstraction " + std::to_string(number_));
  reader.Open(inputFile_, 0, kInputBufferBytes);
  if (reader.State() == TimeSeriesReader::kOpenFailed)
    ThrowFatal(*log_, kFileOpen, "error opening ", inputFile_, " for abstraction ", number_,
               FileRefusalText(context_ != nullptr ? context_->controlFile : std::string(), inputFile_,
                               reader.OpenError()));
  // the reader ends its data at a record it cannot take: say which
  const auto notFound = [&] {
    ThrowFatal(*log_, kFileSearch, "starting date ", start.day, ".", start.month, ".", start.year, ", ", start.hour,
               ". h in ", inputFile_, " not found.", reader.Failure().empty() ? "" : "\n" + reader.Failure());
  };
  if (reader.State() == TimeSeriesReader::kBadRecord) notFound();
  // The loop below advances before it reads, so the reader first goes back one record; otherwise
  // the first record would never be compared with the start.
  reader.MoveRecord(-1);
  // Dates are tested for equality only: a table that begins after the start date, or skips it, is
  // read to its end and refused. On success the reader stands on the record of the start date,
  // where Abstract expects it.
  for (StepDate date; date != start;) {
    reader.NextRecord();
    if (reader.State() == TimeSeriesReader::kEndOfData) notFound();
    date = routingclass::RecordDate(reader);
  }
  // the column counts the value columns after the four date columns from 0
  if (inputColumn_ < 0 || inputColumn_ >= reader.Columns())
    ThrowFatal(*log_, kFileSearch, "there is not the required number of columns in ", inputFile_, " for reading AL[",
               number_, "] from column ", inputColumn_, " (value columns count from 0, the file has ",
               static_cast<int64_t>(reader.Columns()), ")");
  // Marked only after the search, so that RewindInput returns to the start date and not to the top
  // of the file.
  reader.MarkStart();
}

void AL_class::RewindInput() {
  if (input_) input_->ReturnToStart();
}

void AL_class::SetArea(double area) {
  // Depth times area stays constant: a threshold of 6 over an area of 10 becomes 3 over an area of
  // 20. This needs the old area_, so it must run before the assignment below. Limits not given as
  // rates are left as they are.
  if (convertedFromRate_ && area > 0.0) {
    threshold_ *= area_ / area;
    maximum_ *= area_ / area;
  }
  area_ = area;
}

// The flow array is borrowed and read again in EvaluateRules, so it must stay alive; a null
// pointer there merely skips the target cap.
void AL_class::LinkInflow(int32_t inflowSubbasin, int32_t firstTributary, double area, double, double,
                          const FlowArray* firstTributaryFlow) {
  inflowSubbasin_ = inflowSubbasin;
  firstTributary_ = firstTributary;
  connectedArea_ = area;
  firstTributaryFlow_ = firstTributaryFlow;
}

double AL_class::Abstract(const RoutingTables& tables, double& taken, double available, const StepDate& date) {
  // Earlier abstractions of the same step are already in taken, so left is what this one may still
  // use.
  const double left = available - taken;
  double amount = 0.0;
  switch (mode_) {
    case kIntern:
    case kExtern:
      if (left >= threshold_) {
        // The share applies to the water before other abstractions, but the result may not push
        // the remainder below the threshold. With available 10, taken 2, threshold 4 and fraction
        // 0.8, left is 8 and the amount 4.8; that would leave 3.2, so it is cut to 4.
        amount = fraction_ * (available - threshold_);
        if (left - amount < threshold_) amount = left - threshold_;
        amount = std::max(amount, 0.0);
      }
      // a negative maximum adds no water either
      amount = std::max(0.0, std::min(amount, maximum_));
      break;
    case kFromFile: {
      TimeSeriesReader& reader = *input_;
      if (date.HasDate()) {
        // a file that ends or skips a date would shift every later amount
        if (reader.State() == TimeSeriesReader::kEndOfData)
          ThrowFatal(*log_, kFileEnd, "error reading from ", inputFile_, " (or from its buffer) for abstraction ",
                     number_, reader.Failure().empty() ? "\nreached end of file!" : "\n" + reader.Failure());
        const StepDate read = routingclass::RecordDate(reader);
        if (read != date)
          ThrowFatal(*log_, kRecordDate, "error comparing dates in ", inputFile_, ":\n     read: ", read.year, ".",
                     read.month, ".", read.day, ", ", read.hour, ". h,\nshould be: ", date.year, ".", date.month, ".",
                     date.day, ", ", date.hour, ". h.\n");
      }
      const double value = reader.GetValue(inputColumn_);
      // a missing value is no abstraction, and an abstraction adds no water
      const double rate = value <= kMissingValueMark ? 0.0 : value;
      amount = std::max(0.0, std::min(left, RateToDepth(rate, EffectiveArea(), context_->stepMinutes)));
      // The reader moves on after use, so each dated step may call this only once. Reaching the
      // end here does no harm until another dated step follows. A call without a date neither
      // checks nor advances the record.
      if (date.HasDate()) reader.NextRecord();
      break;
    }
    case kInternWithRule:
    case kExternWithRule:
      // The rule sees the whole available flow, as a rate, while the result is limited to what is
      // left.
      amount = std::max(
          0.0,
          std::min(left, RuleAmount(tables, date, DepthToRate(available, EffectiveArea(), context_->stepMinutes))));
      break;
    // An abstraction from a reservoir also ends here and takes nothing from the channel.
    default:
      break;
  }
  taken += amount;
  return amount;
}

double AL_class::CapByTarget(double amount, int32_t c, double tributaryRate) const {
  // The cap applies to abstraction and tributary together: with a cap of 5 and a tributary of 3,
  // an amount of 4 is cut to 2. A tributary of 6 exceeds the cap alone and gives 0.
  const double cap = rules_.TargetCap(c);
  // a target capacity of -1 (not given) caps nothing
  if (cap > 0.0 && cap < amount + tributaryRate) return std::max(0.0, cap - tributaryRate);
  return amount;
}

double AL_class::RuleAmount(const RoutingTables& tables, const StepDate& date, double availableRate) const {
  const RuleColumn col = rules_.Column(RuleTable::DayOfYear(date.month, date.day));
  double amount = rules_.TableValue(availableRate, col);
  if (Connected()) {
    // The tributary flow is a depth over its own area, so it is converted with connectedArea_ and
    // not with the effective area of this abstraction.
    const double tributary = DepthToRate(tables.Q(0)[firstTributary_], connectedArea_, context_->stepMinutes);
    amount = CapByTarget(amount, col.c, tributary);
  }
  return RateToDepth(amount, EffectiveArea(), context_->stepMinutes);
}

// Unlike RuleAmount, this looks up the table by volume, returns 0 while the rule is inactive and
// leaves the result as a rate. It does not limit the amount to the volume, nor add it to any
// total.
double AL_class::EvaluateRules(const StepDate& date, double volume) const {
  const RuleColumn col = rules_.Column(RuleTable::DayOfYear(date.month, date.day));
  if (!rules_.Active(date, col.c, true)) return 0.0;
  double amount = rules_.TableValue(volume, col);
  if (Connected() && firstTributaryFlow_ != nullptr) {
    const double tributary = DepthToRate(firstTributaryFlow_->At(0, 1), connectedArea_, context_->stepMinutes);
    amount = CapByTarget(amount, col.c, tributary);
  }
  return amount;
}

void AL_class::ReadRules(ControlFileReader& file) {
  // Depends on the mode and number set by ReadParameters; the other modes need no rule section and
  // must not fail for lack of one.
  if (mode_ != kInternWithRule && mode_ != kExternWithRule && mode_ != kFromReservoir) return;
  const std::string header = "[abstraction_rule_abstraction_" + std::to_string(number_) + "]";
  if (!file.FindSection(header))
    ThrowFatal(*log_, kRuleSection, "section ", header, " not found in control file",
               ControlFileReader::AbsentHeaderText(file.Name(), header));
  std::string line;
  file.ReadLine(line);
  rules_.Read(*log_, file, line, header);
  rules_.RefuseNegativeRate(*log_, file, header);
}

void AL_class::AppendOutputRow(const StepDate& date, const double* values) {
  if (!WritesFile()) return;
  double* row = buffer_.NextRow(*log_, date, tracerCount_ + 1);
  // The caller must supply tracerCount_ + 1 values in the order of the column header: the flow in
  // m^3/s first, then the tracers.
  std::copy_n(values, tracerCount_ + 1, row);
}

void AL_class::FlushOutput(int32_t flag) {
  if (flag > 0 && WritesFile()) buffer_.Flush(*log_);
}
