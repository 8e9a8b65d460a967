# A front door over CMake: every build rule lives in the CMakeLists.txt files.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test demo bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@echo '$$ tallyjoin new record'
	@cd examples && ../$(BUILD)/tallyjoin/tallyjoin new record; echo "(exit code $$?)"
	@echo
	@echo '$$ rollorder logfile'
	@cd examples && ../$(BUILD)/rollorder/rollorder logfile; echo "(exit code $$?)"

bench: build
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
