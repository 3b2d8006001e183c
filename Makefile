# The commands a developer and CI run. See README.md.
JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
BENCH_DIR ?= build/bench
FUZZ_DIR  ?= build/fuzz
FUZZ_FLAGS ?= -O1 -g
FUZZ_SECONDS  ?= 60
SMOKE_DIR ?= build/fuzz-smoke
SMOKE_SECONDS ?= 2
TSAN_DIR  ?= build/tsan
# Every suite that starts a thread (daemon_tests and protocol_tests run wardend of the same build; the
# interface's suites serve the window page and run the windows' workers; maker_tests the report senders;
# servers_tests runs in parts at once: scripts/run-tsan). Longest first (their seconds in an earlier
# run: build/tsan/<suite>.seconds), so the short ones fill the slots at the end.
TSAN_SUITES ?= cloud_tests app_services_tests servers_tests app_shell_tests daemon_tests jobs_tests foundation_tests \
               app_ui_tests protocol_tests engine_tests net_tests controller_tests filesystem_tests platform_tests \
               maker_tests catalogue_tests
CMAKE_GEN := -G Ninja

.PHONY: test test-fast build deps configure run bench bench-backup fuzz fuzz-build fuzz-smoke clean check-layers check-tree tsan crash-test crash-matrices flip-test

# ccache (the compiler launcher, CMakeLists.txt): paths inside the checkout are hashed relative to it
# and the build folder's own path not at all, so a fresh clone in another folder (CI's) reuses what an
# earlier clone or build folder compiled. The debug information names the sources relative to the
# checkout (-fdebug-prefix-map in CMakeLists.txt), so an object compiled in another clone points to
# nothing outside this one: gdb finds the sources from the checkout or the build folder, and the
# sanitizers' reports name them relative to the build folder.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

# Installs what is missing, configures once, builds what changed, runs every test. The fuzz smoke run
# goes before CTest; the wall time of each phase is printed at the end, then CTest's closing lines
# again, so the log's last lines stay CTest's summary. The first phase that fails ends the run with
# its status.
# The phases' own makes are named through PHASE_MAKE, not $(MAKE): `make -n test` then prints the
# line instead of running it.
.PHONY: fuzz-smoke-build fuzz-smoke-run tsan-build ctest-resources
PHASE_MAKE = $(MAKE) --no-print-directory
test:
	@bash scripts/timed-phases --title "make test: wall time of each phase" --repeat-from '^[0-9]+% tests passed' \
	    build '$(PHASE_MAKE) build' \
	    'tree checks' '$(PHASE_MAKE) check-tree' \
	    'fuzz build' '$(PHASE_MAKE) fuzz-smoke-build' \
	    'fuzz smoke run' '$(PHASE_MAKE) fuzz-smoke-run' \
	    CTest '$(PHASE_MAKE) ctest-resources && cd $(TEST_DIR) && $(CTEST_RUN)'

# CTest's resources (tessaly_test in cmake/Tessaly.cmake): a slot of "cpu" per job for the busy tests,
# and WAIT_JOBS slots of "waits" for the suites whose tests mostly wait on servers and daemon processes,
# which so run beside a full set of busy ones. CTest then starts up to JOBS + WAIT_JOBS tests at once.
WAIT_JOBS ?= $(JOBS)
CTEST_RUN = ctest --output-on-failure -j $$(( $(JOBS) + $(WAIT_JOBS) )) --timeout 600 --resource-spec-file resources.json
ctest-resources:
	@mkdir -p $(TEST_DIR)
	@printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": %d}], "waits": [{"id": "0", "slots": %d}]}]}\n' \
	    $(JOBS) $(WAIT_JOBS) > $(TEST_DIR)/resources.json

# Every test but those labelled "slow" (crash matrices, supervised kills, the crash campaign): the
# quick round while developing. CI runs `make test`.
test-fast: build ctest-resources
	cd $(TEST_DIR) && $(CTEST_RUN) -LE slow

# Configuring again is cheap and picks up folders added since the last run.
build: configure
	cmake --build $(TEST_DIR) -j $(JOBS)

deps:
	@bash scripts/install-deps

# Debug information of the test and thread-checker builds: line tables (-g1) keep file and line in the
# sanitizers' reports, backtraces and gdb's `bt`, and compile in less processor time than the full
# information; DEBUG_INFO=-g gives a debugger its locals and types as well (README.md).
DEBUG_INFO ?= -g1

configure: deps
	@cmake -S . -B $(TEST_DIR) --log-level=WARNING $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON \
	      -DTESSALY_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 $(DEBUG_INFO)"

# Fails when a folder includes from a layer above it or beside it (cmake/layers.txt).
check-layers:
	@python3 scripts/check-layers

# The house rules make test keeps: the layers, no include circle between the engine's folders, and no
# function of the production folders over the line and parameter limits (scripts/check-functions says
# which shapes an interface forces and so are allowed by name, and which functions wait for a change).
check-tree: check-layers
	@python3 scripts/include-cycles
	@python3 scripts/check-functions

# The thread-heavy suites built with ThreadSanitizer in their own folder, then run; the wall time of
# the build and of the suites is printed at the end (each suite's own in its line above).
tsan:
	@bash scripts/timed-phases --title "make tsan: wall time of each phase" \
	    'thread-checker build' '$(PHASE_MAKE) tsan-build' \
	    'thread-checker suites' 'JOBS=$(JOBS) bash scripts/run-tsan $(TSAN_DIR) $(TSAN_SUITES)'

tsan-build: deps
	@cmake -S . -B $(TSAN_DIR) --log-level=WARNING $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESSALY_TSAN=ON \
	      -DTESSALY_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 $(DEBUG_INFO)"
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_SUITES)

# The main job, headless, in run/: backs up a sample folder, restores it and compares (scripts/run).
# PASSWORD=... backs up to an encrypted storage. STORAGE=<kind> backs up to that server (webdav, webdavs,
# ftp, sftp, sftp-key, smb, zvf) or cloud service (swift, swifts, gdrive, gcs, dropbox), started for the
# run in run/servers/<kind>; STORAGE=all to each in turn. VOID_TOKEN=1 (gdrive, gcs) revokes the job's
# token first: that backup fails with the sign-in error, then the run signs in again.
run: deps
	@PASSWORD='$(PASSWORD)' STORAGE='$(STORAGE)' VOID_TOKEN='$(VOID_TOKEN)' JOBS=$(JOBS) bash scripts/run

# The same set-up, then Tessaly with its windows in place of the headless runs (scripts/run-ui): prints
# the windows' address and opens it in Chromium (profile run/chromium) where a desktop session exists.
# Ctrl-C ends the application and the server it started. PASSWORD and STORAGE as for make run.
.PHONY: run-ui
run-ui: deps
	@RUN_UI=1 PASSWORD='$(PASSWORD)' STORAGE='$(STORAGE)' JOBS=$(JOBS) bash scripts/run

# The crash campaign (scripts/crash-test): backups killed with SIGKILL at random moments, each followed
# by a completed backup, a killed and a completed verification, and a killed restore redone and
# compared with the source; once on plain storages, then on encrypted ones. CRASH_ARGS adds options;
# STORAGE=<kind> runs it against a storage of make run's kinds (a server or cloud service).
CRASH_KILLS ?= 200
CRASH_SCALE ?= 0.01
crash-test: deps
	@TESSALY_CAMPAIGN=full JOBS=$(JOBS) bash scripts/crash-test --kills $(CRASH_KILLS) --scale $(CRASH_SCALE) \
	    $(if $(STORAGE),--storage $(STORAGE)) $(CRASH_ARGS)
	@TESSALY_CAMPAIGN=full JOBS=$(JOBS) bash scripts/crash-test --kills $(CRASH_KILLS) --scale $(CRASH_SCALE) --password \
	    $(if $(STORAGE),--storage $(STORAGE)) $(CRASH_ARGS)

# The test suites' crash and power-cut matrices at their full size: every storage call of each
# (TESSALY_CAMPAIGN=full, tests/support/Campaign.h), where `make test` tries a sample of each matrix
# that holds every kind of call. Hours on two cores.
crash-matrices: build ctest-resources
	cd $(TEST_DIR) && TESSALY_CAMPAIGN=full $(CTEST_RUN) -R 'Crash|Kill|PowerCut' -E '^(crash|flip)_campaign'

# The flip campaign (scripts/crash-test --flips): one byte of a stored file flipped at a time, by kind
# in turn, each reported by the verification and by the restore's status (or the restore exact); once
# on plain storages, then on encrypted ones. FLIP_ARGS adds options.
FLIPS ?= 240
FLIP_SCALE ?= 0.01
flip-test: deps
	@JOBS=$(JOBS) bash scripts/crash-test --flips $(FLIPS) --scale $(FLIP_SCALE) $(FLIP_ARGS)
	@JOBS=$(JOBS) bash scripts/crash-test --flips $(FLIPS) --scale $(FLIP_SCALE) --password $(FLIP_ARGS)

# Release build without sanitizers, then every benchmark.
bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESSALY_BENCH=ON -DTESSALY_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@bash scripts/run-benchmarks $(BENCH_DIR)

# The whole-process backup benchmark against cp, rsync and two other backup programs
# (bench/backup/README.md). BENCH_SIZE=50M (the default), 5M or 1G (only when asked for: it takes
# long) chooses the tree; BENCH_SCALE=<s> sets its scale directly. BENCH_SHAPE=many makes many small
# files instead (scale 1: 1,000,000 files in 10,000 folders; BENCH_SCALE=0.1 for a tenth).
BENCH_SIZE ?= 50M
BENCH_SHAPE ?= normal
BENCH_SCALE ?= $(if $(filter many,$(BENCH_SHAPE)),1,$(if $(filter 1G,$(BENCH_SIZE)),1,$(if $(filter 50M,$(BENCH_SIZE)),0.05,$(if $(filter 5M,$(BENCH_SIZE)),0.005,))))
# As root the tree lies on a loop-mounted volume that this build's wardend records, and the journal's
# rows are added (auto); on or off to say so.
BENCH_JOURNAL ?= auto
# BENCH_ROUNDS=N runs the sequence N times and tables the medians (for small trees, where runs are short).
BENCH_ROUNDS ?= 1
# The server storages with rows of their own (tessaly-run-server's kinds): all, none, or a list "ftp,sftp".
BENCH_SERVERS ?= all
bench-backup: deps
	@if [ -z "$(BENCH_SCALE)" ]; then echo "BENCH_SIZE is 5M, 50M or 1G (or give BENCH_SCALE)"; exit 2; fi
	@bash scripts/install-deps bench
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESSALY_BENCH=ON -DTESSALY_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bash bench/backup/run-bench.sh --scale $(BENCH_SCALE) --rounds $(BENCH_ROUNDS) --servers $(BENCH_SERVERS) \
	    --shape $(BENCH_SHAPE) --journal $(BENCH_JOURNAL)

# Fuzz targets: their own build with clang (libFuzzer, ASan, UBSan); `make fuzz` runs each for
# FUZZ_SECONDS, several at once.
fuzz: deps fuzz-build
	@bash scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

fuzz-build:
	@cmake -S . -B $(FUZZ_DIR) --log-level=WARNING $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	      -DCMAKE_CXX_FLAGS_DEBUG="$(FUZZ_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(FUZZ_FLAGS)" \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSALY_FUZZ=ON -DTESSALY_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Part of `make test`: a few seconds per target keeps them building and running. Its own build
# without optimisation, which compiles in half the time. Without clang it says so and passes.
# `make test` times the build and the run as phases of their own.
fuzz-smoke:
	@$(MAKE) --no-print-directory fuzz-smoke-build
	@$(MAKE) --no-print-directory fuzz-smoke-run

HAVE_CLANG := $(shell command -v clang >/dev/null && command -v clang++ >/dev/null && echo yes)
fuzz-smoke-build:
ifeq ($(HAVE_CLANG),yes)
	@$(MAKE) --no-print-directory fuzz-build FUZZ_DIR=$(SMOKE_DIR) FUZZ_FLAGS=-O0
else
	@echo "fuzz smoke build skipped: clang is not installed"
endif

fuzz-smoke-run:
ifeq ($(HAVE_CLANG),yes)
	@bash scripts/run-fuzzers --smoke $(SMOKE_DIR) $(SMOKE_SECONDS)
else
	@echo "fuzz smoke run skipped: clang is not installed"
endif

clean:
	rm -rf build
