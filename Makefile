# Wrapper around CMake. `make demo` and `make test` do all the set-up on a
# fresh machine (build and test dependencies are installed with apt-get).

BUILD    ?= build
SANBUILD ?= build-sanitize
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
WERROR   ?= OFF
CTEST_ARGS ?=

# Debian packages: the build itself, then the peers the tests run against.
BUILD_PACKAGES = build-essential cmake g++ make pkg-config libgtest-dev libgmock-dev \
                 libx11-dev libxi-dev
TEST_PACKAGES  = fitsverify imagemagick libsixel-bin texinfo ghostscript lighttpd curl \
                 xvfb xauth x11-utils xinput time bc clang libclang-rt-14-dev afl++ python3
PACKAGES = $(BUILD_PACKAGES) $(TEST_PACKAGES)

.PHONY: all deps build test test-sanitize demo install bench clean format

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -z "$$missing" ]; then echo "deps: all packages present"; \
	elif [ "$$(id -u)" = 0 ]; then \
	  echo "deps: installing $$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; \
	else echo "deps: missing packages; run: sudo apt-get install --no-install-recommends $$missing"; exit 1; fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPM_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-sanitize: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPM_SANITIZE=ON -DPM_WERROR=$(WERROR)
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

demo: build
	@sh tests/demo.sh $(BUILD)/bin

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	sh bench/run.sh $(BUILD)/bin

format:
	find lib tests bench import export filter editor desktop net chess platform -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SANBUILD)
