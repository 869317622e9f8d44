#!/usr/bin/env bash
# Holds each form of the engine to its own namespace: the forms are compiled
# for different instruction sets, so a function two of them define alike
# (an inline function, a template) could reach the linker in the AVX2 form's
# build and run on a CPU without AVX. Every function an object file of a form
# defines with external or weak linkage must be in tovo::engine::FORM, and
# whatever else it holds (its static initialisers, which run on every CPU
# when the plug-in loads) must use no AVX instruction.
#
#   form_symbols.sh FORMS_OBJECT_DIR     the folder of EngineSse2.cpp.o and the rest
set -euo pipefail

dir="$1"
status=0
objects=("$dir"/Engine*.cpp.o)
[[ -e "${objects[0]}" ]] || { echo "no form objects in $dir" >&2; exit 1; }

for object in "${objects[@]}"; do
    case "$(basename "$object")" in
        EngineSse2.cpp.o)     form=sse2 ;;
        EngineAvx2.cpp.o)     form=avx2 ;;
        EnginePortable.cpp.o) form=portable ;;
        *) echo "$object: not a form of the engine" >&2; status=1; continue ;;
    esac

    # Code and weak definitions (T, W, V, i, u) outside the form's namespace.
    shared="$(nm -C --defined-only "$object" \
        | awk '$2 ~ /^[TWViu]$/ { $1 = ""; $2 = ""; print substr ($0, 3) }' \
        | grep -v "^tovo::engine::$form::" | grep -v '^DW\.ref\.__gxx_personality_v0$' || true)"

    if [[ -n "$shared" ]]; then
        echo "$(basename "$object") defines outside tovo::engine::$form::" >&2
        echo "$shared" | sed 's/^/    /' >&2
        status=1
    fi

    # Every other function: no VEX-encoded instruction (v-prefixed, or on ymm).
    avx="$(objdump -d --no-show-raw-insn -C "$object" | awk -v form="tovo::engine::$form::" '
        /^[0-9a-f]+ <.*>:$/ { name = $0; sub (/^[0-9a-f]+ </, "", name); sub (/>:$/, "", name); inForm = index (name, form) == 1; next }
        ! inForm && NF >= 2 && ($2 ~ /^v/ || $0 ~ /%ymm/) { print name ": " $0 }' | head -5)"

    if [[ -n "$avx" ]]; then
        echo "$(basename "$object"): AVX outside tovo::engine::$form::" >&2
        echo "$avx" | sed 's/^/    /' >&2
        status=1
    fi
done

(( status == 0 )) && echo "form symbols: ${#objects[@]} objects, each in its own namespace"
exit $status
