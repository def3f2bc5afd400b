#pragma once
// Root of every model object: one way to allocate and free the 1-based grids
// of the system, and the FATAL entry with which exhausted memory ends a run.
#include <cstdint>
#include <string>

#include "base/MemoryExhaustion.h"
#include "core/DiagnosticsLog.h"
#include "core/Matrix3D.h"

using Matrix = double**;

class StoredSpans;

class memory_handling {
 public:
  memory_handling() = default;
  explicit memory_handling(DiagnosticsLog* log, std::string name = {}) : log_(log), name_(std::move(name)) {}
  virtual ~memory_handling() = default;
  memory_handling(const memory_handling&) = delete;
  memory_handling& operator=(const memory_handling&) = delete;

  // Matrices of the raster's shape allocated while a table of stored spans is
  // in force (core/StoredSpans.h) hold each row's span only, row pointers
  // offset so that column c stays [r][c]; the others are rectangles.
  // Rows firstRow..lastRow, columns 0..lastCol, levels 0..lastLevel; all zero.
  // One block for all rows, cell-major; the row-pointer array has
  // max(rowSlots, lastRow) + 1 entries.
  virtual Matrix3D matrix_3d(int64_t firstRow, int64_t lastRow, int32_t firstCol, int64_t lastCol,
                             int64_t lastLevel, int64_t rowSlots);
  virtual void free_matrix_3d(Matrix3D m, int32_t firstRow, int64_t lastRow);
  // Rows firstRow..lastRow, columns 0..lastCol, zero; one contiguous block
  // under the row pointers so cell loops stream through memory.
  virtual Matrix matrix(int64_t firstRow, int64_t lastRow, int64_t firstCol, int64_t lastCol, int64_t rowSlots);
  virtual void free_matrix(Matrix m, int64_t firstRow, int64_t lastRow, int64_t firstCol, int64_t lastCol);
  // Frees a matrix of matrix() (null: nothing) by its rows alone, for owners
  // that keep no column count.
  static void FreeRows(Matrix m, int64_t firstRow, int64_t lastRow);
  // While it lives, the owner's matrices are rectangles whatever table is in
  // force: a grid file's rows are read whole before their held cells are kept.
  class Rectangles {
   public:
    explicit Rectangles(memory_handling& owner) : owner_(owner), saved_(owner.rectangles_) {
      owner_.rectangles_ = true;
    }
    ~Rectangles() { owner_.rectangles_ = saved_; }
    Rectangles(const Rectangles&) = delete;
    Rectangles& operator=(const Rectangles&) = delete;

   private:
    memory_handling& owner_;
    bool saved_;
  };
  // A computation that reads or fills cells past the stored spans (sums along
  // whole rows, the neighbours of border cells, hole filling) works on
  // Grid(): the grid `held` itself where it is a rectangle, else a rectangle
  // of rows firstRow..lastRow, freed with this, whose held cells KeepHeld()
  // copies into `held`.
  class WorkRectangle {
   public:
    WorkRectangle(memory_handling& owner, Matrix held, int64_t firstRow, int64_t lastRow, int64_t lastCol,
                  int64_t rowSlots);
    ~WorkRectangle();
    WorkRectangle(const WorkRectangle&) = delete;
    WorkRectangle& operator=(const WorkRectangle&) = delete;
    Matrix Grid() const { return grid_; }
    void KeepHeld() const;

   private:
    Matrix held_;
    Matrix grid_;
    int64_t firstRow_, lastRow_;
  };
  bool HoldsRectangles() const { return rectangles_; }
  // Bytes of the blocks of matrices held over stored spans now allocated.
  static int64_t SpannedBlockBytes();
  virtual void* checked_alloc(int32_t bytes, int32_t errorNumber);
  // bytes: what was asked for, when known (negative: not known)
  [[noreturn]] void allocation_error(int32_t errorNumber, int64_t bytes = -1);
  virtual double halving_count(double x) const;

  // While it lives, a failed allocation of the owner names what it was for
  // (the grid file being read) besides the owner's name, and so does any
  // other memory exhausted meanwhile.
  class AllocationFor {
   public:
    AllocationFor(memory_handling& owner, std::string what)
        : owner_(owner), saved_(std::move(owner.subject_)), stage_(what + " in " + owner.name_) {
      owner_.subject_ = std::move(what);
    }
    ~AllocationFor() { owner_.subject_ = std::move(saved_); }
    AllocationFor(const AllocationFor&) = delete;
    AllocationFor& operator=(const AllocationFor&) = delete;

   private:
    memory_handling& owner_;
    std::string saved_;
    AllocationStage stage_;
  };

  DiagnosticsLog& Log() const { return *log_; }
  const std::string& Name() const { return name_; }
  int32_t State() const { return state_; }

 protected:
  int32_t state_ = 0;
  DiagnosticsLog* log_ = nullptr;
  std::string name_;

 private:
  // The entry of a matrix allocation that failed: its text, what the
  // allocation was for and the bytes asked for.
  [[noreturn]] void MatrixAllocationFailed(const char* text, long double bytes) const;
  void SpannedMatrix(Matrix rows, int64_t firstRow, int64_t lastRow, const StoredSpans& spans);
  void SpannedStack(Matrix rows, int64_t firstRow, int64_t lastRow, int64_t levels, const StoredSpans& spans);
  // frees a matrix held over spans (false: not one)
  static bool FreeSpanned(void* rows, int64_t firstRow, int64_t lastRow);

  std::string subject_;
  bool rectangles_ = false;
};
