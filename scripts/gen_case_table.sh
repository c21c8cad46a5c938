#!/bin/sh
# Regenerates platform/UnicodeCaseTable.inc from the host's ICU (needs
# libicu-dev). The Linux test UnicodeCaseTable.* fails when the committed
# table and ICU disagree; run this then and commit the result.
set -eu
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -o "$tmp/gen" scripts/gen_case_table.cpp $(pkg-config --cflags --libs icu-uc)
"$tmp/gen" > platform/UnicodeCaseTable.inc
