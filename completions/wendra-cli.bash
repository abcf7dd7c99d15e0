# bash completion for wendra-cli                           -*- shell-script -*-
# Installed as <datadir>/bash-completion/completions/wendra-cli.

_wendra_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="clean correct export transcribe dictate format import-model quantize probe-model try-language-model ptt"

    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --version --help --verbose" -- "$cur"))
        return
    fi

    local command=${COMP_WORDS[1]}
    # Values of options first.
    case $prev in
        --model)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --size)
            COMPREPLY=($(compgen -W "small medium" -- "$cur"))
            return ;;
        --quantize)
            COMPREPLY=($(compgen -W "q8_0 q5_1" -- "$cur"))
            return ;;
        --language | --threads | --format)
            return ;;
    esac

    local options=""
    case $command in
        correct) options="--language" ;;
        transcribe) options="--model --size --download --language --threads --verbose" ;;
        dictate) options="--format --model --size --download --language --verbose" ;;
        format) options="--format --model --language --help" ;;
        import-model) options="--quantize" ;;
        probe-model) options="--threads --time-encoder" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # Positional arguments: count the ones before the cursor, skipping
    # options and their values.
    local i n=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --model | --size | --quantize | --language | --threads | --format) ((i++)) ;;
            -*) ;;
            *) ((n++)) ;;
        esac
    done
    case $command in
        export)
            [[ $n -eq 0 ]] && COMPREPLY=($(compgen -W "com.wendra.userPreferences com.wendra.dictionary com.wendra.customFormats" -- "$cur"))
            ;;
        quantize)
            if [[ $n -eq 2 ]]; then
                COMPREPLY=($(compgen -W "q8_0 q5_1" -- "$cur"))
            elif [[ $n -lt 2 ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
        ptt)
            [[ $n -eq 0 ]] && COMPREPLY=($(compgen -W "press release toggle cancel" -- "$cur"))
            ;;
        import-model)
            if [[ $n -eq 0 ]]; then
                COMPREPLY=($(compgen -d -- "$cur"))
            elif [[ $n -eq 1 ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
        transcribe | dictate | probe-model | try-language-model)
            [[ $n -eq 0 ]] && COMPREPLY=($(compgen -f -- "$cur"))
            ;;
    esac
} &&
    complete -o filenames -F _wendra_cli wendra-cli
