# kq.seal developer commands. The two that matter:
#   make demo    build the package with its vignette, install it into build/lib,
#                run the end-to-end walkthrough
#   make check   build, run the C++ engine tests and the R tests
# and, for speed, `make bench` (bench/README.md).
# Both install missing Debian packages first (tools/install-deps.sh).

R        ?= R
RSCRIPT  ?= Rscript
LIB      := build/lib

ENGINE_SRC   := $(shell find src/engine src/pickle -name '*.cpp' 2>/dev/null | LC_ALL=C sort)
ENGINE_TESTS := $(sort $(wildcard tests/engine/*.cpp))
DEPS_CFLAGS   = $(shell pkg-config --cflags libsodium libcrypto simdjson)
DEPS_LIBS     = $(shell pkg-config --libs libsodium libcrypto simdjson)

# The engine test build: plain C++ (no R), with AddressSanitizer and
# UndefinedBehaviorSanitizer, the secret types reporting their storage to
# the test binary's wipe check (KQS_WIPE_CHECK, tests/engine/wipe_check.cpp),
# and OpenSSL failures that tests can inject (KQS_FAULT_INJECTION,
# src/engine/crypto/library_call.h).
ASAN_DIR      := build/asan
ASAN_FLAGS    := -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined \
                 -fno-sanitize-recover=undefined -Wall -Wextra -Isrc -Itests/engine \
                 -DKQS_WIPE_CHECK -DKQS_FAULT_INJECTION
ASAN_OBJ      := $(patsubst %.cpp,$(ASAN_DIR)/%.o,$(ENGINE_SRC) $(ENGINE_TESTS))
ENGINE_BINARY := $(ASAN_DIR)/engine-tests

.PHONY: all deps deps-test build install engine-tests r-tests check demo clean fuzz rcheck docs bench \
        fuzz-r valgrind check-postgres

all: build

# Keep intermediate objects between runs.
.SECONDARY:

deps:
	@tools/install-deps.sh build

deps-test:
	@tools/install-deps.sh build test

build: deps install

# Installs the package into build/lib whenever a source file changed.
install: $(LIB)/kq.seal/libs/kq.seal.so

PACKAGE_FILES := $(shell find R src -type f -not -name '*.o' -not -name '*.so' -not -name Makevars 2>/dev/null) \
                 DESCRIPTION NAMESPACE configure

$(LIB)/kq.seal/libs/kq.seal.so: $(PACKAGE_FILES)
	@echo "==> building and installing kq.seal into $(LIB)"
	@mkdir -p $(LIB)
	@MAKEFLAGS=-j2 $(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . > build/install.log 2>&1 \
	  || { cat build/install.log; exit 1; }
	@grep -E ": (warning|error):" build/install.log || true
	@echo "==> installed"

$(ASAN_DIR)/%.o: %.cpp
	@mkdir -p $(dir $@)
	@echo "    c++ $<"
	@$(CXX) $(ASAN_FLAGS) $(DEPS_CFLAGS) -MMD -MP -c $< -o $@

-include $(ASAN_OBJ:.o=.d)

$(ENGINE_BINARY): $(ASAN_OBJ)
	@echo "==> linking engine tests"
	@$(CXX) $(ASAN_FLAGS) $^ -o $@ -lgtest -lgtest_main -pthread $(DEPS_LIBS)

engine-tests: deps-test $(ENGINE_BINARY)
	@echo "==> running C++ engine tests (ASan, UBSan)"
	@mkdir -p build/results
	@ASAN_OPTIONS=detect_leaks=1 $(ENGINE_BINARY) --gtest_brief=1 \
	  --gtest_output=json:build/results/engine.json; echo $$? > build/results/engine.status

r-tests: deps-test install
	@echo "==> running R tests"
	@mkdir -p build/results
	@$(RSCRIPT) tools/run-r-tests.R $(LIB) build/results/r.counts

check: build engine-tests r-tests
	@$(RSCRIPT) tools/summarise-tests.R build/results/engine.json build/results/engine.status build/results/r.counts

# The store tests again, against a throwaway PostgreSQL server that
# tools/check-postgres.sh starts (and always stops) itself; ends with the
# line "N passed, N failed" of that run.
check-postgres: deps-test install
	@tools/install-deps.sh postgres
	@mkdir -p build/results
	@rm -f build/results/postgres.counts
	@tools/check-postgres.sh $(LIB) build/results/postgres.counts
	@$(RSCRIPT) -e 'n <- as.integer(readLines("build/results/postgres.counts")); cat(sprintf("%d passed, %d failed\n", n[[1]], n[[2]])); quit(status = n[[2]] > 0)'

# The package as CRAN sees it: build the tarball, check it.
rcheck:
	@tools/install-deps.sh build test docs
	@rm -rf build/rcheck && mkdir -p build/rcheck
	@echo "==> R CMD build"
	@cd build/rcheck && $(R) CMD build ../.. > build.log 2>&1 || { cat build.log; exit 1; }
	@tail -3 build/rcheck/build.log
	@echo "==> R CMD check --as-cran --no-manual"
	@cd build/rcheck && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual kq.seal_*.tar.gz

# Regenerates man/ and NAMESPACE from the roxygen comments in R/.
docs: install
	@tools/install-deps.sh docs
	@R_LIBS=$(LIB) $(RSCRIPT) -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = "installed")'

# The walkthrough, with the package installed as users get it: from the
# tarball that R CMD build makes, so that its vignette is built and
# installed too (vignette("kq.seal") works afterwards). R CMD build compiles
# the package once to run the vignette, R CMD INSTALL once more from the
# tarball; both are skipped while the installed vignette is newer than
# every source.
DEMO_STAMP := $(LIB)/kq.seal/doc/kq.seal.html

$(DEMO_STAMP): $(PACKAGE_FILES) $(shell find vignettes -type f 2>/dev/null)
	@echo "==> R CMD build: compiling the package in a temporary library to build the vignette"
	@rm -rf build/tarball && mkdir -p build/tarball $(LIB)
	@cd build/tarball && MAKEFLAGS=-j2 $(R) CMD build --no-manual ../.. > ../build.log 2>&1 \
	  || { cat ../build.log; exit 1; }
	@grep -E "^\* (creating vignettes|building) " build/build.log || true
	@echo "==> installing the tarball into $(LIB)"
	@MAKEFLAGS=-j2 $(R) CMD INSTALL --no-multiarch -l $(LIB) build/tarball/kq.seal_*.tar.gz \
	  > build/install.log 2>&1 || { cat build/install.log; exit 1; }
	@grep -E ": (warning|error):" build/install.log || true
	@test -f $@ || { echo "the vignette was not installed"; exit 1; }
	@echo "==> installed, with the vignette"

demo: deps
	@tools/install-deps.sh vignette
	@$(MAKE) --no-print-directory $(DEMO_STAMP)
	@echo "==> running the walkthrough"
	@R_LIBS=$(LIB) $(RSCRIPT) demo/walkthrough.R
	@echo "==> the vignette: R_LIBS=$(LIB) R, then vignette(\"kq.seal\", package = \"kq.seal\")"

# libFuzzer targets: every fuzz/*_fuzzer.cpp is linked with the engine,
# built by clang with ASan and UBSan, and run for FUZZ_SECONDS each from its
# committed seed corpus (fuzz/corpus/<target>/); new inputs it finds go to
# build/fuzz/corpus/<target>/. A crash, leak or sanitizer report fails the
# run and leaves the reproducer in build/fuzz/. Not part of `make check`.
FUZZ_SECONDS ?= 60
FUZZ_DIR     := build/fuzz
FUZZ_CXX     ?= clang++
FUZZ_FLAGS   := -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined \
                -fno-sanitize-recover=undefined -Isrc
FUZZ_TARGETS := $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzzer.cpp))
FUZZ_ENGINE_OBJ := $(patsubst %.cpp,$(FUZZ_DIR)/obj/%.o,$(ENGINE_SRC))

$(FUZZ_DIR)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	@echo "    clang++ $<"
	@$(FUZZ_CXX) $(FUZZ_FLAGS) $(DEPS_CFLAGS) -MMD -MP -c $< -o $@

$(FUZZ_DIR)/%: $(FUZZ_DIR)/obj/fuzz/%.o $(FUZZ_ENGINE_OBJ)
	@$(FUZZ_CXX) $(FUZZ_FLAGS) -fsanitize=fuzzer $^ -o $@ $(DEPS_LIBS)

-include $(FUZZ_ENGINE_OBJ:.o=.d)

fuzz:
	@tools/install-deps.sh build fuzz
	@$(MAKE) --no-print-directory $(addprefix $(FUZZ_DIR)/,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  echo "==> fuzzing $$t for $(FUZZ_SECONDS)s"; \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t; \
	  if ! $(FUZZ_DIR)/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	       -artifact_prefix=$(FUZZ_DIR)/$$t- $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	       > $(FUZZ_DIR)/$$t.log 2>&1; then \
	    tail -40 $(FUZZ_DIR)/$$t.log; echo "==> $$t FAILED"; exit 1; \
	  fi; \
	  grep -E "^Done|stat::number_of_executed_units" $(FUZZ_DIR)/$$t.log; \
	done

# Benchmarks: every bench/engine/bench_*.cpp is a Google Benchmark program
# linked with the engine compiled as R compiles the package (its CXXFLAGS,
# -O2), and with the floors of bench/floors/ (libsodium and OpenSSL called
# directly). bench/run.R runs them, times the routines from R against the
# same floors, and prints one table. Not part of `make check`.
BENCH_DIR        := build/bench
# R's flags, asked for once and only when a benchmark is built.
BENCH_R_FLAGS     = $(eval BENCH_R_FLAGS := $$(shell $(R) CMD config CXXFLAGS))$(BENCH_R_FLAGS)
BENCH_R_CPPFLAGS  = $(eval BENCH_R_CPPFLAGS := $$(shell $(R) CMD config --cppflags))$(BENCH_R_CPPFLAGS)
BENCH_FLAGS       = -std=c++17 $(BENCH_R_FLAGS) -fPIC -Isrc -Ibench
BENCH_PROGRAMS   := $(patsubst bench/engine/%.cpp,$(BENCH_DIR)/%,$(wildcard bench/engine/bench_*.cpp))
BENCH_ENGINE_OBJ := $(patsubst %.cpp,$(BENCH_DIR)/obj/%.o,$(ENGINE_SRC))
BENCH_FLOOR_OBJ  := $(patsubst %.cpp,$(BENCH_DIR)/obj/%.o,$(wildcard bench/floors/*.cpp))

$(BENCH_DIR)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	@echo "    c++ -O2 $<"
	@$(CXX) $(BENCH_FLAGS) $(BENCH_R_CPPFLAGS) $(DEPS_CFLAGS) -MMD -MP -c $< -o $@

$(BENCH_DIR)/bench_%: $(BENCH_DIR)/obj/bench/engine/bench_%.o $(BENCH_FLOOR_OBJ) $(BENCH_ENGINE_OBJ)
	@$(CXX) $(BENCH_FLAGS) $^ -o $@ -lbenchmark -lbenchmark_main -pthread $(DEPS_LIBS)

$(BENCH_DIR)/far_megolm_message: $(BENCH_DIR)/obj/bench/engine/far_megolm_message.o $(BENCH_ENGINE_OBJ)
	@$(CXX) $(BENCH_FLAGS) $^ -o $@ $(DEPS_LIBS)

$(BENCH_DIR)/floors.so: $(BENCH_DIR)/obj/bench/r/floor_calls.o $(BENCH_FLOOR_OBJ)
	@$(CXX) -shared $^ -o $@ $(DEPS_LIBS)

-include $(BENCH_ENGINE_OBJ:.o=.d) $(BENCH_FLOOR_OBJ:.o=.d)
-include $(wildcard $(BENCH_DIR)/obj/bench/*/*.d)

bench:
	@tools/install-deps.sh build bench
	@$(MAKE) --no-print-directory install $(BENCH_PROGRAMS) $(BENCH_DIR)/far_megolm_message \
	  $(BENCH_DIR)/floors.so
	@$(RSCRIPT) bench/run.R $(LIB) $(BENCH_DIR)

# Hostile calls from R (tools/fuzz-r.R): FUZZ_R_CALLS random calls of the
# routines of both libraries judged against their argument rules and
# messages, repeated calls until 200000 have succeeded (protection stack
# balance), some random calls and a pass through every routine under
# gctorture. FUZZ_R_SEED repeats a run; the seed is printed. Logs go to
# build/fuzz-r/. Not part of `make check`.
FUZZ_R_CALLS ?= 200000
FUZZ_R_SEED  ?=
fuzz-r: deps-test install
	@$(RSCRIPT) tools/fuzz-r.R $(LIB) $(FUZZ_R_CALLS) $(FUZZ_R_SEED)

# The R test suite under valgrind memcheck, with leak checking, the R
# processes that tests start included (through the shells and scripts that
# start them; the small tools R's scripts run are not traced, and a process
# forked only to exec another is silent until it does). tools/valgrind.supp
# holds the suppressions (each explained); one log per process goes to
# build/valgrind/. Slow; not part of `make check`.
VALGRIND_DIR  := build/valgrind
VALGRIND_SKIP := */sed,*/uname,*/which,*/rm,*/nm,*/cat,*/mkdir,*/dirname,*/basename,*/tr,*/grep
VALGRIND      := valgrind --tool=memcheck --trace-children=yes --child-silent-after-fork=yes \
                --trace-children-skip=$(VALGRIND_SKIP) --leak-check=full \
                --errors-for-leak-kinds=definite --suppressions=$(abspath tools/valgrind.supp) \
                --log-file=$(abspath $(VALGRIND_DIR))/memcheck.%p.log
valgrind: deps-test install
	@tools/install-deps.sh valgrind
	@rm -rf $(VALGRIND_DIR) && mkdir -p $(VALGRIND_DIR)
	@echo "==> running the R tests under valgrind memcheck (slow)"
	@$(R) -d "$(VALGRIND)" --vanilla --no-echo -f tools/run-r-tests.R \
	  --args $(LIB) $(VALGRIND_DIR)/r.counts > $(VALGRIND_DIR)/tests.log 2>&1 || true
	@$(RSCRIPT) tools/valgrind-summary.R $(VALGRIND_DIR)

clean:
	rm -rf build
	./cleanup
