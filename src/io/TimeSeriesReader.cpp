#include "io/TimeSeriesReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "base/Calendar.h"
#include "core/ModelError.h"
#include "core/SignalHandling.h"

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
// Far beyond any record line; keeps a file without line feeds from being
// taken into memory whole.
constexpr size_t kMaxLineBytes = 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Descriptor {
 public:
  // Non-blocking, so that a FIFO named as a table cannot stall the open.
  explicit Descriptor(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool Stat(struct stat* info) const { return fd_ >= 0 && ::fstat(fd_, info) == 0; }

 private:
  int fd_;
};

enum class Step { kData, kEnd, kFailed };

// The bytes of the file from a start offset up to the size taken at opening,
// read in chunks; [head, tail) is what is still to be parsed.
class Window {
 public:
  Window(int fd, int64_t start, int64_t end) : fd_(fd), offset_(start), end_(end), buffer_(kChunkBytes) {}

  const char* data() const { return buffer_.data(); }
  int64_t OffsetOf(size_t index) const { return offset_ + static_cast<int64_t>(index); }

  // Appends the next bytes behind tail, keeping [head, tail).
  Step More() {
    if (head > 0) {
      std::memmove(buffer_.data(), buffer_.data() + head, tail - head);
      offset_ += static_cast<int64_t>(head);
      tail -= head;
      head = 0;
    }
    const int64_t left = end_ - OffsetOf(tail);
    if (left <= 0) return Step::kEnd;
    if (tail == buffer_.size()) {
      if (buffer_.size() >= kMaxLineBytes) return Step::kFailed;
      buffer_.resize(std::min(buffer_.size() * 2, kMaxLineBytes));
    }
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer_.size() - tail), left));
    ssize_t got;
    do {
      got = ::pread(fd_, buffer_.data() + tail, wanted, OffsetOf(tail));
    } while (got < 0 && errno == EINTR);
    // Nothing where the size said there was data: the file was cut meanwhile.
    if (got <= 0) return Step::kFailed;
    tail += static_cast<size_t>(got);
    return Step::kData;
  }

  // Moves head to the next byte that is neither blank nor a line feed.
  Step SkipWhiteSpace() {
    for (;;) {
      while (head < tail && (IsBlank(buffer_[head]) || buffer_[head] == '\n')) ++head;
      if (head < tail) return Step::kData;
      head = tail;
      const Step step = More();
      if (step != Step::kData) return step;
    }
  }

  // The line that starts at head ends at *lineEnd (its line feed, or the end
  // of the data for a last line without one).
  Step FindLineEnd(size_t* lineEnd) {
    size_t searched = 0;  // counted from head, which More() may move
    for (;;) {
      const void* feed = std::memchr(buffer_.data() + head + searched, '\n', tail - head - searched);
      if (feed != nullptr) {
        *lineEnd = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.data());
        return Step::kData;
      }
      searched = tail - head;
      const Step step = More();
      if (step == Step::kEnd) {
        *lineEnd = tail;
        return Step::kData;
      }
      if (step == Step::kFailed) return Step::kFailed;
    }
  }

  // Drops the line at head with its line feed; kEnd when the data end first.
  Step SkipLine() {
    for (;;) {
      const void* feed = std::memchr(buffer_.data() + head, '\n', tail - head);
      if (feed != nullptr) {
        head = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.data()) + 1;
        return Step::kData;
      }
      head = tail;
      const Step step = More();
      if (step != Step::kData) return step;
    }
  }

  size_t head = 0;
  size_t tail = 0;

 private:
  int fd_;
  int64_t offset_;
  int64_t end_;
  std::vector<char> buffer_;
};

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// A number must fill its whole field: "12a" or "1.5" as an hour is no number.
bool ReadWhole(const char*& p, const char* end, int32_t& value) {
  p = SkipBlanks(p, end);
  if (p + 1 < end && *p == '+' && IsDigit(p[1])) ++p;
  const auto [next, ec] = std::from_chars(p, end, value);
  if (ec != std::errc() || (next < end && !IsBlank(*next))) return false;
  p = next;
  return true;
}

bool ReadReal(const char*& p, const char* end, double& value) {
  p = SkipBlanks(p, end);
  if (p + 1 < end && *p == '+' && (IsDigit(p[1]) || p[1] == '.')) ++p;
  const auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec != std::errc() || !std::isfinite(value) || (next < end && !IsBlank(*next))) return false;
  p = next;
  return true;
}

// The four whole numbers year, month, day, hour of a record's date.
template <class Date>
bool ReadDate(const char*& p, const char* end, Date& date) {
  return ReadWhole(p, end, date.year) && ReadWhole(p, end, date.month) && ReadWhole(p, end, date.day) &&
         ReadWhole(p, end, date.hour);
}

// A record line holds the date, exactly `columns` values and nothing else;
// anything short or long would shift every later value into the wrong field.
template <class Date>
bool ParseRecord(const char* p, const char* end, int64_t columns, Date& date, double* values) {
  if (!ReadDate(p, end, date)) return false;
  for (int64_t column = 0; column < columns; ++column)
    if (!ReadReal(p, end, values[column])) return false;
  return SkipBlanks(p, end) == end;
}

// Line number (from 1) of a byte offset of the file; 0 when it cannot be read.
int64_t LineOfOffset(const std::string& fileName, int64_t offset) {
  const Descriptor file(fileName);
  std::vector<char> chunk(kChunkBytes);
  int64_t line = 1, at = 0;
  while (at < offset) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(offset - at, static_cast<int64_t>(chunk.size())));
    const ssize_t got = ::pread(file.get(), chunk.data(), wanted, at);
    if (got <= 0) return 0;
    line += std::count(chunk.data(), chunk.data() + got, '\n');
    at += got;
  }
  return line;
}

std::string DateText(int64_t year, int64_t month, int64_t day, int64_t hour) {
  return std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + " " + std::to_string(hour);
}

int64_t CountColumns(const char* p, const char* end) {
  struct {
    int32_t year, month, day, hour;
  } date;
  if (!ReadDate(p, end, date)) return 0;
  int64_t columns = 0;
  double value;
  while (ReadReal(p, end, value)) ++columns;
  return columns;
}

}  // namespace

TimeSeriesReader::TimeSeriesReader() = default;

TimeSeriesReader::TimeSeriesReader(const std::string& fileName, uint32_t flag, uint64_t memoryBudget)
    : fileName_(fileName), memoryBudget_(memoryBudget), flag_(flag) {
  Open(fileName, flag, memoryBudget);
}

TimeSeriesReader::~TimeSeriesReader() { ReleaseBuffers(); }

int32_t TimeSeriesReader::Open(const std::string& fileName, uint32_t flag, uint64_t memoryBudget) {
  if (state_ != kNotOpened) return 0;
  fileName_ = fileName;
  flag_ = flag;
  memoryBudget_ = memoryBudget;

  int64_t skipped = 0;
  {
    const InterruptGuard guard;
    const Descriptor file(fileName_);
    struct stat info {};
    const bool stated = file.Stat(&info);
    if (!stated || S_ISDIR(info.st_mode)) {
      openError_ = stated ? EISDIR : errno;
      state_ = kOpenFailed;
      return kOpenFailed;
    }
    // Blocks are found again by byte offset, which a pipe or device cannot give.
    if (!S_ISREG(info.st_mode)) {
      state_ = kBadRecord;
      throw ModelError(errc::kTimeSeriesPosition);
    }
    fileEnd_ = info.st_size;

    Window window(file.get(), 0, fileEnd_);
    for (;;) {
      if (window.head == window.tail && window.More() != Step::kData) {
        state_ = kBadRecord;
        return kBadRecord;
      }
      if (IsDigit(window.data()[window.head])) break;
      if (window.SkipLine() != Step::kData) {
        state_ = kBadRecord;
        return kBadRecord;
      }
      ++skipped;
    }
    readPosition_ = window.OffsetOf(window.head);
    size_t lineEnd = 0;
    if (window.FindLineEnd(&lineEnd) != Step::kData) {
      state_ = kBadRecord;
      throw ModelError(errc::kTimeSeriesLine);
    }
    columns_ = CountColumns(window.data() + window.head, window.data() + lineEnd);
  }
  const int32_t result = static_cast<int32_t>(std::min<int64_t>(skipped, std::numeric_limits<int32_t>::max()));
  if (columns_ == 0) {
    state_ = kBadRecord;
    return result;
  }

  capacity_ = static_cast<int64_t>(memoryBudget_ / static_cast<uint64_t>(columns_ * 8 + 16));
  dates_.assign(static_cast<size_t>(capacity_), RecordDate{});
  values_.assign(static_cast<size_t>(capacity_ * columns_), 0.0);
  previousValues_.assign(static_cast<size_t>(columns_), kNoValue);
  spareValues_.assign(static_cast<size_t>(columns_), 0.0);
  recordsInBuffer_ = 0;
  currentRecord_ = 0;
  hasPrevious_ = false;

  state_ = kMoreInFile;
  // A budget below one record gives empty blocks: that is the end at once.
  if (FillBuffer() == 0 && state_ != kBadRecord) state_ = kEndOfData;
  return result;
}

int64_t TimeSeriesReader::FillBuffer() {
  int64_t read = 0;
  uint32_t state = kMoreInFile;
  int64_t nextPosition = readPosition_;
  {
    const InterruptGuard guard;
    const Descriptor file(fileName_);
    struct stat info {};
    // Gone or cut since it was opened: what is left cannot be trusted.
    if (!file.Stat(&info) || !S_ISREG(info.st_mode) || info.st_size < fileEnd_) {
      state_ = kBadRecord;
      return 0;
    }
    Window window(file.get(), readPosition_, fileEnd_);
    while (read < capacity_) {
      const Step step = window.SkipWhiteSpace();
      if (step == Step::kEnd) {
        state = kFileExhausted;
        break;
      }
      size_t lineEnd = 0;
      if (step == Step::kFailed || window.FindLineEnd(&lineEnd) != Step::kData) {
        state = kBadRecord;
        break;
      }
      const char* line = window.data() + window.head;
      const char* lineStop = window.data() + lineEnd;
      const auto refuse = [&](const std::string& why) {
        state = kBadRecord;
        const std::string_view text(line, static_cast<size_t>(std::min<ptrdiff_t>(lineStop - line, 80)));
        failure_ = fileName_ + ", line " + std::to_string(LineOfOffset(fileName_, window.OffsetOf(window.head))) +
                   ": " + why + " (\"" + std::string(text) + "\")";
      };
      const auto inOrder = [&](const RecordDate& d) {
        const bool follows =
            !hasLastDate_ || DateKey(d.year, d.month, d.day, d.hour) >
                                 DateKey(lastDate_.year, lastDate_.month, lastDate_.day, lastDate_.hour);
        if (!follows)
          refuse("the date " + DateText(d.year, d.month, d.day, d.hour) + " does not follow " +
                 DateText(lastDate_.year, lastDate_.month, lastDate_.day, lastDate_.hour) +
                 "; the records have to be in time order");
        return follows;
      };
      const std::string unreadable = "the record is no date of four whole numbers with " + std::to_string(columns_) +
                                     " finite numbers";
      if (read == 0) {
        if (!ParseRecord(line, lineStop, columns_, spareDate_, spareValues_.data())) {
          refuse(unreadable);
          break;
        }
        if (!inOrder(spareDate_)) break;
        if (recordsInBuffer_ > 0) {
          const int64_t last = recordsInBuffer_ - 1;
          previousDate_ = dates_[static_cast<size_t>(last)];
          std::copy_n(values_.data() + last * columns_, columns_, previousValues_.data());
          hasPrevious_ = true;
        }
        dates_[0] = spareDate_;
        std::copy_n(spareValues_.data(), columns_, values_.data());
      } else if (!ParseRecord(line, lineStop, columns_, dates_[static_cast<size_t>(read)],
                              values_.data() + read * columns_)) {
        refuse(unreadable);
        break;
      } else if (!inOrder(dates_[static_cast<size_t>(read)])) {
        break;
      }
      lastDate_ = dates_[static_cast<size_t>(read)];
      hasLastDate_ = true;
      ++read;
      window.head = std::min(lineEnd + 1, window.tail);
    }
    nextPosition = window.OffsetOf(window.head);
  }
  state_ = state;
  // A fill that finds nothing keeps the block, so the current record stays.
  if (read > 0) {
    blockPosition_ = readPosition_;
    recordsInBuffer_ = read;
    currentRecord_ = 0;
  }
  readPosition_ = nextPosition;
  return read;
}

void TimeSeriesReader::NextBlock() {
  if (FillBuffer() == 0 && state_ != kBadRecord) state_ = kEndOfData;
}

void TimeSeriesReader::NextRecord() {
  if (currentRecord_ < recordsInBuffer_ - 1) {
    ++currentRecord_;
    return;
  }
  if (state_ == kMoreInFile) {
    NextBlock();
    return;
  }
  state_ = kEndOfData;
}

const TimeSeriesReader::RecordDate* TimeSeriesReader::CurrentDate() const {
  if (currentRecord_ >= 0 && currentRecord_ < recordsInBuffer_) return &dates_[static_cast<size_t>(currentRecord_)];
  if (currentRecord_ == -1 && hasPrevious_) return &previousDate_;
  return nullptr;
}

const double* TimeSeriesReader::CurrentValues() const {
  if (currentRecord_ >= 0 && currentRecord_ < recordsInBuffer_) return values_.data() + currentRecord_ * columns_;
  if (currentRecord_ == -1 && hasPrevious_) return previousValues_.data();
  return nullptr;
}

StepDate TimeSeriesReader::Date() const {
  const RecordDate* date = CurrentDate();
  if (date == nullptr) return {};
  return {date->year, date->month, date->day, date->hour};
}

double TimeSeriesReader::GetValue(int32_t column) const {
  if (column < 0 || column >= columns_) return kNoValue;
  const double* values = CurrentValues();
  return values == nullptr ? kNoValue : values[column];
}

void TimeSeriesReader::SetRecord(int64_t index) {
  if (index >= -1 && index <= recordsInBuffer_) currentRecord_ = index;
}

void TimeSeriesReader::MoveRecord(int64_t offset) {
  // Bounds taken relative to the current record: no sum can overflow.
  if (offset >= -1 - currentRecord_ && offset <= recordsInBuffer_ - currentRecord_) currentRecord_ += offset;
}

void TimeSeriesReader::Refill() {
  if (state_ == kMoreInFile) NextBlock();
}

void TimeSeriesReader::MarkStart() {
  if (state_ != kMoreInFile && state_ != kFileExhausted) return;
  start_.set = true;
  start_.blockPosition = blockPosition_;
  start_.record = currentRecord_;
  start_.hasPrevious = hasPrevious_;
  start_.previousDate = previousDate_;
  start_.previousValues = previousValues_;
}

void TimeSeriesReader::ReturnToStart() {
  if (!start_.set) return;
  // the block is read as the first time: after the record before it, with nothing of this pass before it
  hasPrevious_ = start_.hasPrevious;
  previousDate_ = start_.previousDate;
  previousValues_ = start_.previousValues;
  hasLastDate_ = hasPrevious_;
  lastDate_ = previousDate_;
  failure_.clear();
  recordsInBuffer_ = 0;
  readPosition_ = start_.blockPosition;
  state_ = kMoreInFile;
  // a file cut under the run no longer holds the record of the start
  if (FillBuffer() == 0 || start_.record >= recordsInBuffer_) {
    if (state_ != kBadRecord) state_ = kEndOfData;
    return;
  }
  currentRecord_ = start_.record;
}

void TimeSeriesReader::ReleaseBuffers() {
  std::vector<RecordDate>().swap(dates_);
  std::vector<double>().swap(values_);
  std::vector<double>().swap(previousValues_);
  std::vector<double>().swap(spareValues_);
  hasPrevious_ = false;
  capacity_ = 0;
  recordsInBuffer_ = 0;
  currentRecord_ = 0;
}
