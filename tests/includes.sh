#!/usr/bin/env bash
# Every #include "..." of the sources stays within what DEPENDENCIES lets its folder include.
source_dir=$(realpath "$(dirname "$0")/..")
. "$(dirname "$0")/harness.sh"

declare -A allowed home
while read -r folder uses; do
    [[ -z $folder || $folder == \#* ]] && continue
    folder=${folder%:}
    allowed[$folder]="$folder $uses"
done <"$source_dir/DEPENDENCIES"
for folder in "${!allowed[@]}"; do
    for header in "$source_dir/$folder"/*.h; do
        [ -e "$header" ] && home[$(basename "$header")]=$folder
    done
done
for folder in "${!allowed[@]}"; do
    for file in "$source_dir/$folder"/*.cpp "$source_dir/$folder"/*.h; do
        [ -e "$file" ] || continue
        while read -r header; do
            cases=$((cases + 1))
            owner=${home[$header]:-}
            if [ -z "$owner" ]; then
                failures=$((failures + 1))
                echo "FAIL: $folder/$(basename "$file") includes $header, which no folder holds"
            elif [[ " ${allowed[$folder]} " != *" $owner "* ]]; then
                failures=$((failures + 1))
                echo "FAIL: $folder/$(basename "$file") includes $owner/$header, which DEPENDENCIES does not let $folder include"
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
done
finish
