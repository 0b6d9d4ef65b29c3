# Two commands do everything on a fresh Debian machine:
#   make demo   build the demo application into a launcher and run it twice
#   make test   build everything and run every test
JOBS ?= $(shell nproc)
ZSTD_PREFIX = $(shell scripts/build-zstd-mingw.sh)
WERROR = $(if $(CI),ON,OFF)

.PHONY: all setup build host windows test demo bench fuzz clean

all: build

setup:
	@scripts/setup.sh

host: setup
	@cmake --preset host -DONEFILE_WERROR=$(WERROR) >/dev/null
	@cmake --build --preset host -j $(JOBS)

windows: host
	@cmake --preset windows -DONEFILE_WERROR=$(WERROR) -DZSTD_MINGW_PREFIX=$(ZSTD_PREFIX) >/dev/null
	@cmake --build --preset windows -j $(JOBS)

build: windows

test: build
	@ctest --test-dir build/host -j $(JOBS) --output-on-failure --no-tests=ignore
	@ctest --preset windows -j $(JOBS)

demo: build
	@scripts/demo.sh

bench: build
	@bench/run.sh

fuzz: setup
	@fuzz/run.sh

clean:
	rm -rf build
