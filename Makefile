# The front door: `make demo`, `make try`, `make test`, `make lint`, `make bench`; `make sanitize`
# and `make wheels` for CI.
PYTHON ?= python3
VENV ?= .venv
BUILD ?= build/dev
CMAKE_ARGS ?=
# Put before the test run: `make sanitize` runs the tests under the sanitizers' runtime.
TEST_ENV ?=

BIN := $(VENV)/bin
comma := ,
PIP := $(BIN)/python -m pip --quiet
NATIVE_SOURCES = $(shell find src bench -name '*.cpp' -o -name '*.hpp' -o -name '*.h')

# Builds share one cargo directory, and keep their own so that the next one takes seconds.
BUILD_OPTIONS = -C build-dir=$(BUILD) -C cmake.define.VORN_CARGO_DIR=$(CURDIR)/build/cargo

.PHONY: install test sanitize wheels demo try bench lint format tools clean

install: $(VENV)/ready
	PATH="$(abspath $(BIN)):$$PATH" CMAKE_ARGS="$(CMAKE_ARGS)" \
	    $(PIP) install --no-build-isolation $(BUILD_OPTIONS) .

test: install build/sandbox
	$(TEST_ENV) $(BIN)/pytest $(PYTEST_ARGS)

# The interpreter is not instrumented, so the runtime must be loaded before it, and its own
# allocations at exit are not ours to report. A library that pycryptodome opens with RTLD_DEEPBIND
# would pass the preloaded runtime by.
SANITIZERS = LD_PRELOAD="$(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYCRYPTODOME_DISABLE_DEEPBIND=1

sanitize:
	@[ "$$(uname)" = Linux ] || { echo "make sanitize preloads the sanitizers in Linux's way only."; exit 1; }
	$(MAKE) test VENV=build/sanitize/venv BUILD=build/sanitize/cmake CMAKE_ARGS=-DVORN_SANITIZE=ON \
	    TEST_ENV='$(SANITIZERS)' PYTEST_ARGS='$(PYTEST_ARGS)'

# A wheel for each, installed into an empty environment that runs a simulation.
WHEEL_PYTHONS ?= 3.10 3.11 3.12

wheels: build/sandbox
	.ci/wheels $(WHEEL_PYTHONS)

# Each example runs against the sandbox's services, on generated history; see sandbox/demo.py.
DEMOS ?= uniswap_backtest aave_liquidation

demo: install build/sandbox
	@for example in $(DEMOS); do $(BIN)/python -m sandbox.demo $$example || exit 1; done

# A script of one's own against a market's stand-ins, on generated history; see docs/trying.md.
# SCRIPT is taken from where make was run, and runs there; BLOCKS defaults to the demo's.
TRY_USAGE := Write: make try SCRIPT=path/to/script.py MARKET=uniswap|aave [BLOCKS=N]
# A word for the shell, quoted, for paths with spaces.
quote = '$(subst ','\'',$(1))'

# Checked before anything is built, so that a mistake costs one line and no wait.
ifneq ($(filter try,$(MAKECMDGOALS)),)
    # The shell's record of where make was run, which `make -C` leaves as it was.
    TRY_FROM := $(or $(PWD),$(CURDIR))
    TRY_FOUND := $(shell cd $(call quote,$(TRY_FROM)) && [ -f $(call quote,$(SCRIPT)) ] && echo yes)
    TRY_PROBLEM := $(strip \
        $(if $(SCRIPT),$(if $(TRY_FOUND),,There is no file $(SCRIPT).)) \
        $(if $(MARKET),$(if $(filter-out 1,$(words $(MARKET)))$(filter-out uniswap aave,$(MARKET)),\
            MARKET is uniswap or aave$(comma) not $(MARKET).)) \
        $(if $(BLOCKS),$(if $(shell echo $(call quote,$(BLOCKS)) | grep -Ex '[1-9][0-9]*'),,\
            BLOCKS is a number of blocks$(comma) not $(BLOCKS).)))
    ifneq ($(TRY_PROBLEM)$(if $(SCRIPT),,missing)$(if $(MARKET),,missing),)
        $(error $(if $(TRY_PROBLEM),$(TRY_PROBLEM) )$(TRY_USAGE))
    endif
endif

try: install build/sandbox
	@$(BIN)/python -m sandbox.trial --cwd $(call quote,$(TRY_FROM)) $(MARKET) $(call quote,$(SCRIPT)) $(BLOCKS)

bench: install build/sandbox
	@$(BIN)/cmake --build $(BUILD) --target bare_evm >/dev/null
	@PYTHONPATH=$(BUILD)/bench $(BIN)/python -m bench $(BENCH_ARGS)

# mypy needs the packages that vorn depends on, which the installation brings.
lint: install
	$(BIN)/ruff check --quiet .
	$(BIN)/ruff format --check --quiet .
	$(BIN)/mypy
	@$(BIN)/clang-format --dry-run -Werror $(NATIVE_SOURCES)
	cargo fmt --check --manifest-path src/evm/Cargo.toml

format: $(VENV)/ready
	$(BIN)/ruff check --quiet --fix .
	$(BIN)/ruff format --quiet .
	$(BIN)/clang-format -i $(NATIVE_SOURCES)
	cargo fmt --manifest-path src/evm/Cargo.toml

tools:
	@for tool in $(PYTHON) $(CXX) cargo npm; do \
	    command -v $$tool >/dev/null || { echo "vorn needs $$tool, and it is not on the PATH."; exit 1; }; \
	done

$(VENV)/ready: pyproject.toml | tools
	$(PYTHON) -m venv $(VENV)
	$(PIP) install 'pip>=25.1'
	$(PIP) install --group dev
	touch $@

%/node_modules/.package-lock.json: %/package-lock.json | tools
	cd $* && npm ci --ignore-scripts --silent

build/sandbox: contracts/node_modules/.package-lock.json sandbox/node_modules/.package-lock.json \
               $(wildcard contracts/*.sol contracts/*.js sandbox/contracts/*.sol sandbox/*.js)
	node sandbox/build.js $@
	touch $@

clean:
	rm -rf build dist $(VENV)
