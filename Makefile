# Entry points for people and CI. Each target installs what is missing first.
#   make run    build and run the main job on the built-in default content
#               (today: admit the default arena and print its identity)
#   make test   build everything and run every test
#   make asan   the same tests built with AddressSanitizer + UBSan
#   make tsan   the concurrency tests built with ThreadSanitizer
#   make fuzz   libFuzzer targets with clang (build-fuzz/fuzz/)
#   make bench  build and run the benchmarks

ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1

CONFIGURE = cmake -S $(ROOT) -G Ninja -Wno-dev

.PHONY: setup build run test asan tsan fuzz bench clean

setup:
	@$(ROOT)/scripts/setup

build: setup
	@$(CONFIGURE) -B $(ROOT)/build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(ROOT)/build -j $(JOBS)

# Admits the built-in content end to end: the default map package, the arena
# inside it with its table counts, and the game's ship.
run: build
	@$(ROOT)/build/bin/kelmap-inspect $(ROOT)/assets/maps/rift-crucible.kelmap
	@$(ROOT)/build/bin/arena-admit --dump $(ROOT)/assets/maps/rift-crucible.runtime-arena.json
	@$(ROOT)/build/bin/ship-manifest check $(ROOT)/assets/models/ship/re-d2-erozivadev/ship.runtime.json

test: build
	@cd $(ROOT)/build && ctest --output-on-failure -j $(JOBS) --timeout 600

asan: setup
	@$(CONFIGURE) -B $(ROOT)/build-asan -DCMAKE_BUILD_TYPE=Debug -DQORV_SANITIZE=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ROOT)/build-asan -j $(JOBS)
	@cd $(ROOT)/build-asan && ctest --output-on-failure -j $(JOBS) -LE slow

tsan: setup
	@$(CONFIGURE) -B $(ROOT)/build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV_TSAN=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ROOT)/build-tsan -j $(JOBS)
	@cd $(ROOT)/build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

fuzz: setup
	@$(ROOT)/scripts/setup $(ROOT)/scripts/packages-fuzz.txt
	@CC=clang-16 CXX=clang++-16 $(CONFIGURE) -B $(ROOT)/build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV_FUZZ=ON -DQORV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ROOT)/build-fuzz -j $(JOBS)
	@ls $(ROOT)/build-fuzz/fuzz

bench: build
	@for b in $(ROOT)/build/bench/*; do $$b; done

clean:
	rm -rf $(ROOT)/build $(ROOT)/build-asan $(ROOT)/build-tsan $(ROOT)/build-fuzz
