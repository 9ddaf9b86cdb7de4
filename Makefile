BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test fuzz bench build deps clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target pellwick

run: build
	$(BUILD_DIR)/pellwick

test: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS, one after the other; a crash stops here and leaves its input in
# $(BUILD_DIR)/fuzz/artifacts/.
FUZZ_SECONDS ?= 600
fuzz: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fuzzers
	fuzz/run-fuzzer $(BUILD_DIR) http_reply $(FUZZ_SECONDS)
	fuzz/run-fuzzer $(BUILD_DIR) ini_file $(FUZZ_SECONDS)

# The system calls of one fetch of a small page on loopback, counted by strace over 2000 fetches;
# fails above 7.
bench: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fetch_syscalls
	scripts/fetch-syscalls $(BUILD_DIR)/fetch_syscalls

clean:
	rm -rf $(BUILD_DIR)
