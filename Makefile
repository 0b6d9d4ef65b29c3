# Two commands do everything on a fresh Debian machine:
#   make demo   build the demo application into a launcher and run it twice
#   make test   build everything and run every test
# BUILD=dir puts both build trees (and their Wine prefix) elsewhere.
JOBS ?= $(shell nproc)
BUILD ?= build
B := $(abspath $(BUILD))
WERROR = $(if $(CI),ON,OFF)

.PHONY: all setup build host windows test demo bench fuzz clean

all: build

setup:
	@scripts/setup.sh

host: setup
	@cmake --preset host -B $(B)/host -DONEFILE_WERROR=$(WERROR) \
	  -DONEFILE_DEFAULT_RUNTIME=$(B)/windows/runtime >/dev/null
	@cmake --build $(B)/host -j $(JOBS)

windows: host
	@cmake --preset windows -B $(B)/windows -DONEFILE_WERROR=$(WERROR) \
	  -DZSTD_MINGW_PREFIX=$$(scripts/build-zstd-mingw.sh) -DHOST_BUILD_DIR=$(B)/host >/dev/null
	@cmake --build $(B)/windows -j $(JOBS)

build: windows

test: build
	@ctest --test-dir $(B)/host -j $(JOBS) --output-on-failure --no-tests=ignore
	@ctest --test-dir $(B)/windows -j $(JOBS) --output-on-failure --no-tests=error --timeout 900

demo: build
	@BUILD=$(B) scripts/demo.sh

bench: build
	@BUILD=$(B) bench/run.sh

fuzz: setup
	@BUILD=$(B) fuzz/run.sh

clean:
	rm -rf $(B)
