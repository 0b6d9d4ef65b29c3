# Two commands do everything on a fresh Debian machine:
#   make demo   build the demo application into a launcher and run it twice
#   make test   build everything and run every test
#   make install PREFIX=/usr/local   the packer (onefile-pack), its runtime
#                and the CMake package; builds and sets up only what it installs
#   make deb    the same as a Debian package, $(BUILD)/onefile-pack_<version>_amd64.deb
#   make build  also the packer for Windows, $(BUILD)/windows/onefile-pack-windows-x64.zip
# Set-up comes in two parts (scripts/setup.sh): what packing needs, for
# tools, install and deb, and what testing needs besides, for the rest.
# BUILD=dir puts both build trees (and their Wine prefix) elsewhere.
JOBS ?= $(shell nproc)
BUILD ?= build
B := $(abspath $(BUILD))
WERROR = $(if $(CI),ON,OFF)
PREFIX ?= /usr/local

.PHONY: all setup setup-pack build host windows tools install deb test demo bench fuzz clean

all: build

setup:
	@scripts/setup.sh test

setup-pack:
	@scripts/setup.sh pack

CONFIGURE_HOST = cmake --preset host -B $(B)/host -DONEFILE_WERROR=$(WERROR) \
	  -DONEFILE_DEFAULT_RUNTIME=$(B)/windows/runtime >/dev/null
CONFIGURE_WINDOWS = cmake --preset windows -B $(B)/windows -DONEFILE_WERROR=$(WERROR) \
	  -DZSTD_MINGW_PREFIX=$$(scripts/build-zstd-mingw.sh) -DHOST_BUILD_DIR=$(B)/host >/dev/null

host: setup
	@$(CONFIGURE_HOST)
	@cmake --build $(B)/host -j $(JOBS)

# The tests' node.exe is fetched by the testing set-up only.
# The Windows packer (onefile-pack-windows-x64.zip) needs a zstd with worker
# threads; only this target builds it.
windows: host
	@$(CONFIGURE_WINDOWS) -DNODE_WIN_EXE=$$(scripts/fetch-node-win.sh) \
	  -DZSTD_MINGW_THREADS_PREFIX=$$(scripts/build-zstd-mingw.sh threads)
	@cmake --build $(B)/windows -j $(JOBS)

# Only the packer and the launcher runtime: what ./packer and install need.
tools: setup-pack
	@$(CONFIGURE_HOST)
	@cmake --build $(B)/host -j $(JOBS) --target packer
	@$(CONFIGURE_WINDOWS)
	@cmake --build $(B)/windows -j $(JOBS) --target launcher_templates

install: tools
	@cmake --install $(B)/host --prefix "$(PREFIX)"

deb: tools
	@cd $(B)/host && cpack -G DEB -B $(B)/deb >/dev/null
	@mv $(B)/deb/onefile-pack_*.deb $(B)/
	@ls $(B)/onefile-pack_*.deb

build: windows

test: build
	@ctest --test-dir $(B)/host -j $(JOBS) --output-on-failure --no-tests=ignore
	@ctest --test-dir $(B)/windows -j $(JOBS) --output-on-failure --no-tests=error --timeout 900

# The demo tells only its own story: the build's lines go to a log, shown
# when the build fails.
demo: setup
	@mkdir -p $(B)
	@echo "== Building the packer, the launcher runtime and the demo application (log: $(B)/demo-build.log)"
	@{ $(MAKE) -s --no-print-directory tools JOBS=$(JOBS) BUILD=$(B) && \
	  cmake --build $(B)/windows -j $(JOBS) --target demo_app runner; } >$(B)/demo-build.log 2>&1 || \
	  { cat $(B)/demo-build.log; exit 1; }
	@BUILD=$(B) scripts/demo.sh

bench: build
	@BUILD=$(B) bench/run.sh

fuzz: setup
	@BUILD=$(B) fuzz/run.sh

clean:
	rm -rf $(B)
