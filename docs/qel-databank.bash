# Bash completion for qel-databank, redodo and qel-project-manager.
#
# qel-databank: its commands and options; databank names in the program folder (the folder
# of --dir, else QEL_PROGRAM_DIR, else the tool's own, as the tool itself resolves it through
# "path") and @STATUS, the registry's; and the keys of a databank for get, set and rm, read
# through "list". Installed where bash-completion looks for a command's completion
# (share/bash-completion/completions), under each program's name.

_qel_databank_commands="get set rm list lines append path ensure compact edit status help"
_qel_databank_options="--dir --json --path --help --version --"

# The words of the line before the cursor, ":" and "=" not splitting them (drive paths).
_qel_databank_words() {
    if declare -F _get_comp_words_by_ref >/dev/null; then
        _get_comp_words_by_ref -n =: cur prev words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
}

# A word as typed, with the shell's quoting taken off: '...', "..." and backslashes. Nothing
# in it is expanded or run.
_qel_databank_dequote() {
    local in=$1 out="" c quote=""
    local -i i
    for ((i = 0; i < ${#in}; i++)); do
        c=${in:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=""; else out+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=""
            elif [[ $c == '\' && ${in:i+1:1} == [\"\\\$\`] ]]; then
                out+=${in:i+1:1}
                ((i++))
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            out+=${in:i+1:1}
            ((i++))
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# Adds to COMPREPLY each line of stdin that begins with $1, quoted for the command line.
_qel_databank_reply_lines() {
    local prefix=$1 line
    while IFS= read -r line; do
        [[ -n $line && $line == "$prefix"* ]] && COMPREPLY+=("$(printf '%q' "$line")")
    done
}

_qel_databank() {
    local cur prev words cword
    _qel_databank_words
    COMPREPLY=()

    # The command, its arguments so far, the --dir given, and whether "--" ended the options.
    local i word command="" ended="" expect_dir=""
    local -a dir_args=() args=()
    for ((i = 1; i < cword; i++)); do
        word=$(_qel_databank_dequote "${words[i]}")
        if [[ -n $expect_dir ]]; then
            dir_args=(--dir "$word")
            expect_dir=""
        elif [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == --dir ]]; then
            expect_dir=1
        elif [[ -z $ended && $word == --dir=* ]]; then
            dir_args=("$word")
        elif [[ -z $ended && $word == -?* ]]; then
            :
        elif [[ -z $command ]]; then
            command=$word
        else
            args+=("$word")
        fi
    done

    if [[ -n $expect_dir ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    if [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_qel_databank_options" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$_qel_databank_commands" -- "$cur"))
        return
    fi

    local tool=${words[0]}
    local typed
    typed=$(_qel_databank_dequote "$cur")
    case $command:${#args[@]} in
    help:0)
        COMPREPLY=($(compgen -W "$_qel_databank_commands" -- "$cur"))
        ;;
    get:0 | set:0 | rm:0 | list:0 | lines:0 | append:0 | path:0 | ensure:0 | compact:0 | edit:0)
        if [[ $typed == /* || $typed == ./* || $typed == ../* ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
        # The program folder's host path: the folder of the host file a name resolves to.
        local folder
        folder=$("$tool" "${dir_args[@]}" path -- x 2>/dev/null | sed -n 2p)
        folder=${folder%/*}
        [[ -d $folder ]] || return
        local file
        _qel_databank_reply_lines "$typed" < <(
            printf '%s\n' @STATUS
            for file in "$folder"/*; do
                [[ -f $file ]] && printf '%s\n' "${file##*/}"
            done
        )
        ;;
    get:1 | set:1 | rm:1)
        _qel_databank_reply_lines "$typed" < <(
            "$tool" "${dir_args[@]}" list -- "${args[0]}" 2>/dev/null | sed 's/=.*//'
        )
        ;;
    esac
}

_qel_program() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    ((COMP_CWORD == 1)) && COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
}

complete -F _qel_databank qel-databank
complete -F _qel_program redodo qel-project-manager
