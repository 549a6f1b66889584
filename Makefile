# Entry points for people and CI. Each target installs what is missing first.
#   make run    build and start the desktop client, Game, at its title
#               screen in build/ (whose assets/ the build assembles); it
#               needs a display (DISPLAY or WAYLAND_DISPLAY), or xvfb-run
#   make server build and run the dedicated server, Skelvarn, as the offline
#               authority on the built-in default arena, with its console
#   make test   build everything but the benchmarks, compile every source
#               once more with clang 16 (make clang-check), and run every
#               test
#   make clang-check  every product, tool, test and fuzz source compiled
#               with clang 16 as the build compiles it, unity batches
#               included (build-clang/: a syntax-only pass through the
#               compiler cache; nothing is generated, linked or run), so a
#               construct one of the two compilers refuses fails before a
#               submission. Warnings are errors there as in the g++ build,
#               but for clang's missing-field-initializers (see
#               cmake/QorvTargets.cmake); docs/build-cost.md has its cost
#   make asan   the same tests built with AddressSanitizer + UBSan
#   make tsan   the concurrency tests built with ThreadSanitizer
#   make fuzz   libFuzzer targets with clang (build-fuzz/fuzz/), and only
#               what they link
#   make fuzz-check  the same, then every checked-in corpus replayed once
#               under AddressSanitizer and UBSan: the quick check before a
#               submission that touches a decoder or a fuzz target
#   make bench  build and run the benchmarks
#   make soak-net  the hostile-input soak of the LAN server for 60 s: a
#               playing session while five sources flood it (one unthrottled)

ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1

CONFIGURE = cmake -S $(ROOT) -G Ninja -Wno-dev

.PHONY: setup build clang-check run server test asan tsan fuzz fuzz-check bench soak-net clean

# `make run` without a display would build for minutes and then fail to open
# a window: it says so at once instead, before anything is built.
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
$(error make run needs a display (DISPLAY or WAYLAND_DISPLAY): start the dedicated server with make server, or the game without a display with xvfb-run -a make run)
endif
endif

setup:
	@$(ROOT)/scripts/setup

build: setup
	@$(CONFIGURE) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(ROOT)/build -j $(JOBS)

# Runs build/bin/Game in build/, the runtime asset root, on the packaged
# default arena staged beside it, at the tier QORV_RENDER_QUALITY or the
# player's settings ask for (automatic without either). It opens at the
# title screen.
run: build
	@cd $(ROOT)/build && exec bin/Game

# Runs Skelvarn --offline from the checkout root, where it finds the built-in
# arena and ship: a 6-per-team match of bots until `quit` or `exit`, Ctrl-D
# on an empty line, or SIGINT/SIGTERM. On a terminal the console is
# interactive; otherwise the input is read as commands with a `quit` added
# after its end (the server itself reads on past the end of its input), so a
# run without a terminal (`make server </dev/null`) cannot hang.
server: build
	@cd $(ROOT) && if [ -t 0 ]; then exec build/bin/Skelvarn --offline; \
	else { cat; echo quit; } | build/bin/Skelvarn --offline; fi

# The objects of every target but the -O0 copies (the same sources compiled
# again) and the benchmarks (`make bench`, not part of the build either).
CLANG_CHECK_OBJECTS = ninja -C $(ROOT)/build-clang -t targets all | sed -n -e '/-O0\.dir\//d' -e 's/\.o: C\(XX\)\?_COMPILER__.*/.o/p'

clang-check: setup
	@CC=clang-16 CXX=clang++-16 $(CONFIGURE) -B $(ROOT)/build-clang -DCMAKE_BUILD_TYPE=Release -DQORV_COMPILE_CHECK=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@ninja -C $(ROOT)/build-clang build.ninja >/dev/null
	@ninja -C $(ROOT)/build-clang -j $(JOBS) $$($(CLANG_CHECK_OBJECTS))

test: build clang-check
	@cd $(ROOT)/build && ctest --output-on-failure -j $(JOBS) --timeout 600

# Leaks inside system libraries we do not own are suppressed by library in
# scripts/lsan-suppressions.txt; every other leak fails its test.
asan: setup
	@$(CONFIGURE) -B $(ROOT)/build-asan -DCMAKE_BUILD_TYPE=Debug -DQORV_SANITIZE=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ROOT)/build-asan -j $(JOBS)
	@cd $(ROOT)/build-asan && LSAN_OPTIONS=suppressions=$(ROOT)/scripts/lsan-suppressions.txt:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) -LE slow

tsan: setup
	@$(CONFIGURE) -B $(ROOT)/build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV_TSAN=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ROOT)/build-tsan -j $(JOBS)
	@cd $(ROOT)/build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

fuzz: setup
	@$(ROOT)/scripts/setup $(ROOT)/scripts/packages-fuzz.txt
	@CC=clang-16 CXX=clang++-16 $(CONFIGURE) -B $(ROOT)/build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV_FUZZ=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ROOT)/build-fuzz -j $(JOBS) --target fuzz-targets
	@ls $(ROOT)/build-fuzz/fuzz

fuzz-check: fuzz
	@$(ROOT)/scripts/fuzz-run 0

bench: build
	@cmake --build $(ROOT)/build -j $(JOBS) --target benchmarks
	@for b in $(ROOT)/build/bench/*; do $$b; done

soak-net: build
	@SOAK_NET_SECONDS=60 SOAK_NET_FULL_RATE=0 SOAK_NET_RATE=1000 $(ROOT)/build/tests/lan_probe_soak_tests

clean:
	rm -rf $(ROOT)/build $(ROOT)/build-clang $(ROOT)/build-asan $(ROOT)/build-tsan $(ROOT)/build-fuzz
