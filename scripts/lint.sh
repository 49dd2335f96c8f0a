#!/bin/bash
# Lints the checkout as CI does: clang-format (.clang-format at the root) over
# the C++ sources, shellcheck (.shellcheckrc at the root) over the shell
# scripts, flake8 (.flake8 at the root) over the Python and cmake-format
# (.cmake-format.py at the root) over the CMake files. Changes nothing; prints
# every finding and fails on any.
#
# usage: scripts/lint.sh      (also: ctest --test-dir build -L lint)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=lib/common.sh
source scripts/lib/common.sh

cxx=() shell=() python=() cmake=()
while IFS= read -r -d '' f; do
    [[ -f $f ]] || continue  # deleted, not yet committed
    case $f in
        *.cpp | *.h) cxx+=("$f") ;;
        *.sh) shell+=("$f") ;;
        .cmake-format.py) ;;  # cmake-format's settings, in its own dialect of Python
        *.py) python+=("$f") ;;
        CMakeLists.txt | */CMakeLists.txt | *.cmake) cmake+=("$f") ;;
        *)  # scripts without the suffix (.ci/run, the VM's init): by their #! line
            first=
            IFS= read -r first < "$f" 2> /dev/null
            if [[ $first =~ ^#!\ *(/usr)?/bin/(env\ +)?(ba|da)?sh($|\ ) ]]; then
                shell+=("$f")
            elif [[ $first =~ ^#!\ *(/usr)?/bin/(env\ +)?python3?($|\ ) ]]; then
                python+=("$f")
            fi
            ;;
    esac
done < <(project_files tracked)

failed=()
run() {  # run TOOL FILES_NAME ARGS...: TOOL ARGS... on the files, two at a time
    local tool=$1 start=$SECONDS
    local -n files=$2
    if printf '%s\0' "${files[@]}" | xargs -0 -n 10 -P 2 "$tool" "${@:3}"; then
        echo "lint: $tool: ${#files[@]} files clean ($((SECONDS - start)) s)"
    else
        failed+=("$tool")
        echo "lint: $tool: FAILED on ${#files[@]} files ($((SECONDS - start)) s)"
    fi
}
run clang-format cxx --dry-run --Werror  # clang-format -i FILE mends a file
run shellcheck shell
run flake8 python
run cmake-format cmake --check  # cmake-format -i FILE mends a file
((${#failed[@]} == 0))
