# Set-up, build and test on a fresh Debian machine.
# What the program needs to build and run (`make deps`, `make run`).
PACKAGES := g++ cmake ninja-build pkg-config zlib1g-dev libnetcdf-dev libnetcdf-c++4-dev
# What the discharge plot adds (`make plot`).
PLOT_PACKAGES := python3 python3-matplotlib
# What the tests, benchmarks and checked builds add (`make test`).
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev netcdf-bin libxml2-utils gdal-bin \
                 python3 python3-ephem python3-pil python3-numpy python3-scipy python3-matplotlib \
                 clang libclang-rt-14-dev libomp-14-dev lld
BUILD_DIR ?= build
# Where `make install` puts the program: $(PREFIX)/bin/kavro.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/valley/valley.ini
# Checked builds (clang): address and undefined-behaviour sanitizers with the
# fuzz harnesses, and the thread sanitizer.
SANITIZE_DIR ?= build-sanitize
THREAD_DIR ?= build-thread
CHECKED_FLAGS := -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
                 -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DKAVRO_BENCHMARKS=OFF
# `make test` runs the checked stages after the normal one (CI must);
# CHECKED=0 leaves them out on a developer's machine.
CHECKED ?= 1
# Seconds each fuzz harness runs, and how many run at once: `make fuzz`, and
# `make test`, where four per core keep the stage short on a small machine
# (12 at most: a harness may take up to 2 GB).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
TEST_FUZZ_SECONDS ?= 20
TEST_FUZZ_JOBS ?= $(shell n=$$(( 4 * $(JOBS) )); echo $$(( n < 12 ? n : 12 )))
# CI builds the normal tree without debug information (a third less time).
NORMAL_FLAGS := $(if $(CI),-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
# A test that hangs fails after this many seconds, well above what the
# slowest takes under the sanitizers on a busy machine.
TEST_TIMEOUT ?= 1200
# Tests that run parallel loops, for the thread sanitizer (a suite that
# shares one run is one ctest entry named after the suite).
THREAD_TESTS ?= Thread|Parallel|ModelDomain|FirstFailure|PerThread|Spline|MethodStep|InverseDistance|Landuse|SoilCode|CodeCheck|Precipitation|Superposition|Coupling|^ExampleRun$$

NORMAL_CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(NORMAL_FLAGS)

.PHONY: all deps deps-plot deps-test configure configure-test build build-all install test run plot bench clean \
        configure-sanitize test-address fuzz test-sanitize test-thread

all: build

# Seconds the package step waits for another package manager (another
# `make deps`, an unattended upgrade) to let go of its lock before it gives up.
APT_LOCK_WAIT ?= 600

# Installs those of the packages $(1) that are missing (through sudo when not root).
# apt-get fails at once on a lock another package manager holds (apt-get
# update has no wait for the lists' lock at all): each apt-get runs again
# every 5 s while that is its failure, for APT_LOCK_WAIT seconds in all,
# and the lock and its holder are named when it waits and when it gives up.
define install_missing
@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  start=$$(date +%s); \
	  apt_waiting() { \
	    said=""; errors=$$(mktemp); \
	    while :; do \
	      $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$$@" 2>"$$errors" && { cat "$$errors" >&2; rm -f "$$errors"; return 0; }; \
	      lock=$$(sed -n 's/^E: Could not get lock \([^ ]*\)\. It is held by .*/\1/p' "$$errors" | head -n 1); \
	      waited=$$(( $$(date +%s) - start )); \
	      if [ -z "$$lock" ] || [ "$$waited" -ge "$(APT_LOCK_WAIT)" ]; then \
	        cat "$$errors" >&2; rm -f "$$errors"; \
	        [ -z "$$lock" ] || echo "the package step waited $$waited s for $$lock, which another package manager holds; run make again once it has finished (APT_LOCK_WAIT=<seconds> waits longer)" >&2; \
	        return 100; \
	      fi; \
	      [ -n "$$said" ] || echo "waiting for $$lock, which another package manager holds ($$(sed -n 's/^E: Could not get lock [^ ]* It is held by //p' "$$errors" | head -n 1)); at most $(APT_LOCK_WAIT) s"; \
	      said=1; sleep 5; \
	    done; \
	  }; \
	  apt_waiting update -qq && apt_waiting install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

deps-plot:
	$(call install_missing,$(PLOT_PACKAGES))

deps-test:
	$(call install_missing,$(PACKAGES) $(TEST_PACKAGES))

# The program alone: a new build folder leaves the tests and benchmarks out, so
# that neither they nor their packages are needed; a folder configured for the
# tests keeps them.
configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || $(NORMAL_CONFIGURE) -DKAVRO_TESTS=OFF -DKAVRO_BENCHMARKS=OFF

configure-test: deps-test
	@[ -f $(BUILD_DIR)/build.ninja ] && grep -qs '^KAVRO_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt && \
	  grep -qs '^KAVRO_BENCHMARKS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || \
	  $(NORMAL_CONFIGURE) -DKAVRO_TESTS=ON -DKAVRO_BENCHMARKS=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kavro

# The program alone, one file that needs nothing of the build folder.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The program, its tools, the tests and the benchmarks.
build-all: configure-test
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build-all
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)
	@if [ "$(CHECKED)" != 0 ]; then \
	  $(MAKE) --no-print-directory test-address && \
	  $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) FUZZ_JOBS=$(TEST_FUZZ_JOBS); \
	fi

# The whole suite, the example run and the kept fuzz inputs included, under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
configure-sanitize: deps-test
	@[ -f $(SANITIZE_DIR)/build.ninja ] || cmake -S . -B $(SANITIZE_DIR) $(CHECKED_FLAGS) \
	  -DKAVRO_SANITIZE=address -DKAVRO_FUZZ=ON

test-address: configure-sanitize
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)

# Each fuzz harness for FUZZ_SECONDS, one per core at a time.
fuzz: configure-sanitize
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target $$(sed 's/^/fuzz_/' $(SANITIZE_DIR)/tests/fuzz/fuzzers.txt)
	tools/run_fuzzers.sh $(SANITIZE_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The thread sanitizer over the tests that run parallel loops. LLVM's OpenMP
# runtime is not instrumented: libarcher (libomp-14-dev) tells the sanitizer
# what OpenMP synchronises, and the runtime's own locks are left out.
ARCHER ?= /usr/lib/llvm-14/lib/libarcher.so
test-thread: deps-test
	@[ -f $(THREAD_DIR)/build.ninja ] || cmake -S . -B $(THREAD_DIR) $(CHECKED_FLAGS) -DKAVRO_SANITIZE=thread
	cmake --build $(THREAD_DIR) -j $(JOBS)
	cd $(THREAD_DIR) && OMP_TOOL_LIBRARIES=$(ARCHER) OMP_NUM_THREADS=4 \
	  TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/data/tsan.supp" \
	  ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS) -R '$(THREAD_TESTS)'

test-sanitize: test-address test-thread

run: build
	cd $(dir $(EXAMPLE)) && $(CURDIR)/$(BUILD_DIR)/kavro $(notdir $(EXAMPLE))

# Observed against simulated discharge of the example's run (after `make run`)
# into a PNG beside its discharge file.
plot: deps-plot
	/usr/bin/python3 tools/plot_discharge.py $(EXAMPLE)

bench: configure-test
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kavro_bench
	$(BUILD_DIR)/bench/kavro_bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(THREAD_DIR)
