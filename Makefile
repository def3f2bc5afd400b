# Set-up, build and test on a fresh Debian machine.
PACKAGES := g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libnetcdf-dev libnetcdf-c++4-dev netcdf-bin libxml2-utils gdal-bin \
            python3 python3-ephem python3-pil python3-numpy python3-scipy
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/valley/valley.ini

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	cd $(dir $(EXAMPLE)) && $(CURDIR)/$(BUILD_DIR)/kavro $(notdir $(EXAMPLE))

bench: build
	$(BUILD_DIR)/bench/kavro_bench

clean:
	rm -rf $(BUILD_DIR)
