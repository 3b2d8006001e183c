# The commands a developer and CI run. See README.md.
JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
BENCH_DIR ?= build/bench
CMAKE_GEN := -G Ninja

.PHONY: test build deps configure run bench clean

# Installs what is missing, configures once, builds what changed, runs every test.
test: build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Configuring again is cheap and picks up folders added since the last run.
build: configure
	cmake --build $(TEST_DIR) -j $(JOBS)

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(TEST_DIR) --log-level=WARNING $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON \
	      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

# The main job arrives with the backup engine; until then this says so.
run: deps
	@bash scripts/run

# Release build without sanitizers, then every benchmark.
bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESSALY_BENCH=ON -DTESSALY_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@bash scripts/run-benchmarks $(BENCH_DIR)

clean:
	rm -rf build
