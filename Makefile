# Wrapper around CMake. `make demo` and `make test` do all the set-up on a
# fresh Debian machine: the packages they need are installed with apt-get
# (as root; otherwise the missing ones are listed with the command).

BUILD     ?= build
SANBUILD  ?= build-sanitize
DEMOBUILD ?= build-demo
PREFIX    ?= /usr/local
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
WERROR    ?= OFF
CTEST_ARGS ?=

# Debian packages. The build of the programs (make demo, make install,
# make package: dpkg-dev brings dpkg-shlibdeps), and python3 for the demo's
# sample scene:
BUILD_PACKAGES = build-essential cmake g++ make pkg-config dpkg-dev libx11-dev libxi-dev python3
# The tests and the peers they run against (groff and mandoc lint the pages,
# lintian the package;
# pngquant and python3-skimage's photographs serve colorcut's benchmark):
TEST_PACKAGES  = libgtest-dev libgmock-dev fitsverify imagemagick libsixel-bin texinfo ghostscript \
                 lighttpd curl xvfb xauth x11-utils xinput xterm time bc clang libclang-rt-14-dev afl++ \
                 libvips-tools groff mandoc man-db python3-astropy pngquant python3-skimage lintian \
                 clang-format

.PHONY: all deps deps-build deps-test build test test-sanitize demo install uninstall package \
        bench bench-before clean format format-check

all: build

# $(call install_packages,WHAT,PACKAGES): installs the missing ones. While
# installing, a policy-rc.d refuses every service start, and afterwards the
# services the new packages ship (lighttpd's web server on port 80, say) are
# disabled, so no peer is left enabled or running; the tests start their own
# servers on loopback.
define install_packages
	@missing=$$(for p in $(2); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	missing=$$(echo $$missing); \
	if [ -z "$$missing" ]; then echo "deps: the $(1) packages are present"; \
	elif [ "$$(id -u)" != 0 ]; then \
	  echo "deps: missing Debian packages for the $(1): $$missing"; \
	  echo "deps: run as root, or: sudo apt-get install --no-install-recommends $$missing"; exit 1; \
	else \
	  echo "deps: installing the $(1) packages: $$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  policy=/usr/sbin/policy-rc.d; made_policy=; \
	  if [ ! -e $$policy ]; then printf '#!/bin/sh\nexit 101\n' > $$policy && chmod 755 $$policy && made_policy=1; fi; \
	  apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; status=$$?; \
	  [ -n "$$made_policy" ] && rm -f $$policy; \
	  [ $$status = 0 ] || exit $$status; \
	  for unit in $$(dpkg -L $$missing 2>/dev/null | grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket)$$' | sort -u); do \
	    name=$$(basename $$unit); echo "deps: disabling $$name"; \
	    deb-systemd-helper disable $$name > /dev/null 2>&1 || true; \
	    if [ -d /run/systemd/system ]; then systemctl stop $$name > /dev/null 2>&1 || true; fi; \
	  done; \
	  for script in $$(dpkg -L $$missing 2>/dev/null | grep -E '^/etc/init\.d/[^/]+$$' | sort -u); do \
	    name=$$(basename $$script); echo "deps: disabling $$name"; \
	    update-rc.d $$name disable > /dev/null 2>&1 || true; \
	    $$script stop > /dev/null 2>&1 || true; \
	  done; \
	fi
endef

deps-build:
	$(call install_packages,build,$(BUILD_PACKAGES))

deps-test: deps-build
	$(call install_packages,tests,$(TEST_PACKAGES))

deps: deps-test

build: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPM_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-sanitize: deps-test
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPM_SANITIZE=ON -DPM_WERROR=$(WERROR)
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The programs alone (no tests, no test peers), then the typical pipeline.
demo: deps-build
	cmake -S . -B $(DEMOBUILD) -DCMAKE_BUILD_TYPE=Release -DPM_TESTS=OFF -DPM_WERROR=$(WERROR)
	cmake --build $(DEMOBUILD) -j $(JOBS)
	@sh tests/demo.sh $(DEMOBUILD)/bin

install: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPM_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)

# Nothing installed from this tree (no build, or a build never installed)
# is said so, and is no failure: what should be gone is gone.
uninstall:
	@if [ -f $(BUILD)/install_manifest.txt ]; then cmake --build $(BUILD) --target uninstall; \
	else echo "uninstall: nothing is installed from this tree (no $(BUILD)/install_manifest.txt)"; fi

package: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPM_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB

bench: build
	sh bench/run.sh $(BUILD)/bin

# The benchmarks beside an earlier build of the suite: every line sets a
# program against itself as of BEFORE (a commit; by default the last one
# whose library held 8-bit samples only), on the same input, and fails when
# it is more than 5% slower.
BEFORE      ?= 1ea795c776179adade9e8e673b5e4018a5ba2370
BEFOREBUILD ?= build-before
bench-before: build
	rm -rf $(BEFOREBUILD) && mkdir -p $(BEFOREBUILD)/src
	git archive $(BEFORE) | tar -x -C $(BEFOREBUILD)/src
	cmake -S $(BEFOREBUILD)/src -B $(BEFOREBUILD)/build -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BEFOREBUILD)/build -j $(JOBS) > $(BEFOREBUILD)/build.log
	BASELINE=$(BEFOREBUILD)/build/bin sh bench/library.sh $(BUILD)/bin
	BASELINE=$(BEFOREBUILD)/build/bin sh bench/peers.sh $(BUILD)/bin

# The program folders as CMakeLists.txt names them (PM_PROGRAM_DIRS), so the
# list is written once.
PROGRAM_DIRS := $(shell sed -n 's/^set(PM_PROGRAM_DIRS \(.*\))$$/\1/p' CMakeLists.txt)
FORMAT_FILES = find lib tests bench doc $(PROGRAM_DIRS) -name '*.cpp' -o -name '*.h'
format:
	$(FORMAT_FILES) | xargs clang-format -i

# What CI checks: every source file as clang-format (the tree's .clang-format)
# would leave it; names the files and lines that differ.
format-check: deps-test
	$(FORMAT_FILES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(SANBUILD) $(DEMOBUILD) $(BEFOREBUILD)
