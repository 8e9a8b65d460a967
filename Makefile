# A front door over CMake: every build rule lives in the CMakeLists.txt files.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all build test soak soak_one_core demo bench sanitize tsan fuzz coverage deb platforms confined clean

# $(call require,COMMAND:PACKAGE ...): stops at once, naming the Debian package, when a command
# a target needs is missing.
require = @for need in $(1); do command -v $${need%%:*} >/dev/null || \
	{ echo "make $@ needs $${need%%:*}: apt-get install $${need\#\#*:}" >&2; exit 1; }; done

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Ends with what the suite skipped on this machine, and why, also where a test failed.
test: build
	@rm -f $(BUILD)/skipped.log
	@echo "ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)"
	@SKIP_LOG=$(abspath $(BUILD))/skipped.log ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	if [ -s $(BUILD)/skipped.log ]; then echo "skipped, by script:"; sort $(BUILD)/skipped.log | uniq -c; \
	else echo "nothing skipped"; fi; exit $$status

# The whole suite through `make test`, SOAK_ROUNDS times, on the cores SOAK_CORES beside stress-ng
# on the same cores: as root, root's and nobody's suites at once (tests/soak.sh). soak_one_core:
# nobody's on one core, one test at a time.
SOAK_ROUNDS ?= 30
soak:
	$(call require,stress-ng:stress-ng taskset:util-linux setpriv:util-linux git:git)
	SOAK_ROUNDS=$(SOAK_ROUNDS) tests/soak.sh .
soak_one_core:
	$(call require,taskset:util-linux setpriv:util-linux git:git)
	SOAK_MODE=one_core SOAK_ROUNDS=$(SOAK_ROUNDS) tests/soak.sh .

# The build's own chatter goes to a log, so that what shows is the tools.
demo:
	$(call require,cmake:cmake g++:g++)
	@mkdir -p $(BUILD)
	@echo "(building the tools; the build's log is $(BUILD)/demo-build.log)"
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release && \
		cmake --build $(BUILD) -j $(JOBS) --target tallyjoin rollorder; } >$(BUILD)/demo-build.log 2>&1 || \
		{ tail -20 $(BUILD)/demo-build.log; exit 1; }
	@echo
	@echo '$$ tallyjoin new record'
	@cd examples && ../$(BUILD)/tallyjoin/tallyjoin new record; echo "(exit code $$?)"
	@echo
	@echo '$$ rollorder logfile'
	@cd examples && ../$(BUILD)/rollorder/rollorder logfile; echo "(exit code $$?)"
	@echo
	@echo '$$ gzip -c logfile | zcat | rollorder - | head -3    # a log from a pipe'
	@cd examples && gzip -c logfile | zcat | ../$(BUILD)/rollorder/rollorder - | head -3
	@echo
	@echo '$$ rollorder --version'
	@$(BUILD)/rollorder/rollorder --version

bench:
	$(call require,hyperfine:hyperfine heaptrack:heaptrack python3:python3 gnuplot:gnuplot-nox patch:patch)
	@$(MAKE) --no-print-directory build
	bench/run.sh $(BUILD)

# The whole suite with each tool removing every output it names, in a private mount namespace
# with a copy of /dev: the mistake must take, and leave /dev and the source tree as they were (as
# root).
confined:
	cmake -S . -B build-confined -DCMAKE_BUILD_TYPE=Release -DREMOVE_NAMED_OUTPUTS=ON
	cmake --build build-confined -j $(JOBS)
	tests/confined.sh build-confined .

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer; any finding fails.
sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Under ThreadSanitizer, what runs a second thread: the unit tests of the output that writes beside
# its caller, and rollorder's black-box runs, whose output into a file that thread writes. Any
# finding fails: it changes the exit code and the error stream that each case holds.
tsan_tests = ^(TextOutput|WriteBeside|scratch_file)\.|^(rollorder_cli_.*|ways_in)$$
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTHREAD_SANITIZE=ON
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(tsan_tests)'

# Each libFuzzer target for FUZZ_SECONDS, from a copy of its seed corpus; any finding fails.
fuzz:
	$(call require,clang++:clang)
	@echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
		clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null || \
		{ echo "make fuzz needs clang's fuzzer runtime: apt-get install libclang-rt-14-dev" >&2; exit 1; }
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS)
	@for target in scan merge rank; do \
		rm -rf build-fuzz/corpus-$$target && cp -r fuzz/corpus/$$target build-fuzz/corpus-$$target && \
		echo "== fuzz_$$target for $(FUZZ_SECONDS) s" && \
		build-fuzz/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build-fuzz/$$target- build-fuzz/corpus-$$target 2>build-fuzz/$$target.log; \
		status=$$?; grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^Done' build-fuzz/$$target.log; \
		if [ $$status != 0 ]; then tail -40 build-fuzz/$$target.log; exit 1; fi; \
	done

# Line and branch coverage of the programs' own code by the test suite. A count that a run torn
# down amid its own dump (a signal, a time limit) leaves unreadable is passed over, not fatal.
coverage:
	$(call require,gcovr:gcovr)
	cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=Debug -DCOVERAGE=ON
	cmake --build build-coverage -j $(JOBS)
	find build-coverage -name '*.gcda' -delete
	@# The runs as another user keep their counts in a folder of their own, merged in after.
	counts=$$(mktemp -d) && chmod 777 $$counts && \
		OTHER_USER_COUNTS=$$counts ctest --test-dir build-coverage -j $(JOBS) >/dev/null; status=$$?; \
		if [ -d $$counts$(abspath build-coverage) ]; then \
			gcov-tool merge -o build-coverage $$counts$(abspath build-coverage) build-coverage || status=1; fi; \
		rm -rf $$counts; exit $$status
	gcovr -r . build-coverage --filter 'scoreline/' --filter 'tallyjoin/' --filter 'rollorder/' \
		--exclude '.*_test\.cpp' --exclude '.*test_(lines|print)\.h' \
		--exclude-unreachable-branches --exclude-throw-branches --gcov-ignore-parse-errors \
		--print-summary -o build-coverage/coverage.txt
	@cat build-coverage/coverage.txt | tail -n 25

# The whole test suite for gcc, clang with libc++, 32-bit x86 and s390x (under qemu-user), and the
# same bytes from each; the packages each build needs are named when missing.
platforms:
	tests/platforms.sh

# The Debian package, checked by lintian: build-deb/murkdelve-score-tools_VERSION_ARCH.deb.
# Built as Debian builds its own packages, with the flags of dpkg-buildflags (all its hardening);
# the project's own optimisation, which follows them, still decides the level. The source is
# fortified at level 3, which reaches calls whose buffer sizes are known only as the program runs:
# at level 2 the compiler finds no call of tallyjoin's it can check.
deb_flags = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	$(call require,cmake:cmake g++:g++ dpkg-shlibdeps:dpkg-dev lintian:lintian)
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
		-DCMAKE_CXX_FLAGS="$$($(deb_flags) CPPFLAGS) -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 $$($(deb_flags) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(deb_flags) LDFLAGS)" -DCMAKE_STRIP=$(CURDIR)/packaging/strip
	cmake --build build-deb -j $(JOBS)
	cd build-deb && rm -f *.deb && cpack -G DEB
	lintian --fail-on error build-deb/*.deb
	@! lintian -I build-deb/*.deb | grep -E 'hardening-|binary-has-unneeded-section' || \
		{ echo "make deb: the programs lack Debian's hardening or carry unneeded sections" >&2; exit 1; }

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz build-coverage build-deb build-platforms
