# Front doors: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
GEN := -G Ninja

.PHONY: setup run build test bench fuzz clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build
	./build/release/tevako $(ARGS)

test: setup
	@cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVAKO_SANITIZE=ON -DTEVAKO_TESTS=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: setup
	@cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DTEVAKO_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@set -e; for b in build/bench/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets, built with clang; run one with e.g.
#   build/fuzz/fuzz/json_reader_fuzz fuzz/corpus/json_reader
fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVAKO_FUZZ=ON >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_targets

clean:
	rm -rf build
