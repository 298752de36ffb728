# bash completion for tessaro-net and tessaro-sim (installed under both names
# in /usr/share/bash-completion/completions; either file completes both).
# Completes commands, options, LSS services, NMT commands, data types, file
# names, and interface names: the network interfaces in /sys/class/net and
# the running virtual buses (their sockets NAME.bus in the user's bus folder).

# The user's virtual bus folders, in the order the buses choose them.
_tessaro_vcan_dirs()
{
    if [[ ${XDG_RUNTIME_DIR-} == /* ]]; then
        printf '%s\n' "$XDG_RUNTIME_DIR/tessaro-vcan"
        return
    fi
    local tmp=${TMPDIR:-/tmp}
    [[ $tmp == /* ]] || tmp=/tmp
    printf '%s\n' "$tmp/tessaro-vcan-$EUID"
    [[ ${HOME-} == /* ]] && printf '%s\n' "$HOME/.cache/tessaro-vcan"
}

# Interface names: network interfaces and running virtual buses.
_tessaro_interfaces()
{
    local f dir names=()
    for f in /sys/class/net/*; do
        [[ -e $f ]] && names+=("${f##*/}")
    done
    while IFS= read -r dir; do
        for f in "$dir"/*.bus; do
            [[ -S $f ]] && names+=("$(basename "$f" .bus)")
        done
    done < <(_tessaro_vcan_dirs)
    printf '%s\n' "${names[@]}" | sort -u
}

# Sets COMPREPLY to the words of the list $1 that start with $2.
_tessaro_words()
{
    local offers
    offers=$(compgen -W "$1" -- "$2")
    local IFS=$'\n'
    COMPREPLY=($offers)
}

_tessaro_files()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

_tessaro_net()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        -i | --interface)
            _tessaro_words "$(_tessaro_interfaces)" "$cur"
            return
            ;;
        --timeout | --seconds | --count)
            return
            ;;
        --log | --read)
            _tessaro_files "$cur"
            return
            ;;
    esac

    # The command word and the words after it, skipping the options before it.
    local i command="" args=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        local w=${COMP_WORDS[i]}
        if [[ -z $command ]]; then
            case $w in
                -i | --interface | --timeout) ((i++)) ;;
                -*) ;;
                *) command=$w ;;
            esac
        else
            args+=("$w")
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _tessaro_words "-i --interface --json --timeout --no-block --help" "$cur"
        else
            _tessaro_words "scan nmt read write monitor save apply diff lss program" "$cur"
        fi
        return
    fi

    # The positional words after the command (options and their values left out).
    local n=0 skip=0 w
    for w in "${args[@]}"; do
        if ((skip)); then
            skip=0
        elif [[ $w == --timeout || $w == --seconds || $w == --count || $w == --log || $w == --read || $w == --area
            || $w == --expect-product || $w == --expect-revision || $w == --boot-timeout ]]; then
            skip=1
        elif [[ $w != -* ]]; then
            ((n++))
        fi
    done
    case $command in
        scan) _tessaro_words "--timeout" "$cur" ;;
        nmt)
            if ((n == 0)); then
                _tessaro_words "start stop preop reset-node reset-comm" "$cur"
            elif ((n == 1)); then
                _tessaro_words "all" "$cur"
            fi
            ;;
        read | write)
            if ((n == 3)); then
                _tessaro_words "u8 u16 u32 u64 i8 i16 i32 i64 r32 r64 vs os d" "$cur"
            fi
            ;;
        monitor) _tessaro_words "--seconds --count --log --read" "$cur" ;;
        save | diff)
            if [[ $cur == -* ]]; then
                _tessaro_words "--timeout" "$cur"
            elif ((n >= 1)); then
                _tessaro_files "$cur"
            fi
            ;;
        apply)
            if [[ $cur == -* ]]; then
                _tessaro_words "--dry-run --force --continue-on-error" "$cur"
            elif ((n == 1)); then
                _tessaro_files "$cur"
            fi
            ;;
        program)
            if [[ $cur == -* ]]; then
                _tessaro_words "--area --no-start --verify --expect-product --expect-revision --boot-timeout" "$cur"
            elif ((n == 1)); then
                _tessaro_files "$cur"
            fi
            ;;
        lss)
            if [[ $cur == -* ]]; then
                _tessaro_words "--timeout" "$cur"
            elif ((n == 0)); then
                _tessaro_words "switch configure bit-timing activate store inquire identify fastscan assign" "$cur"
            elif ((n == 1)) && [[ ${args[*]} == *switch* ]]; then
                _tessaro_words "waiting config" "$cur"
            elif ((n == 1)) && [[ ${args[*]} == *identify* ]]; then
                _tessaro_words "non-configured" "$cur"
            fi
            ;;
    esac
}

_tessaro_sim()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # --node ID=FILE: bash splits the word at "=" (COMP_WORDBREAKS), so the
    # file is the current word after "ID" and "="; without that split the
    # word is "ID=FILE" and only the part after "=" is completed.
    if [[ $prev == "=" && ${COMP_WORDS[COMP_CWORD - 3]-} == --node ]]; then
        _tessaro_files "$cur"
        return
    fi
    if [[ $cur == "=" && ${COMP_WORDS[COMP_CWORD - 2]-} == --node ]]; then
        _tessaro_files ""
        return
    fi
    case $prev in
        --bus)
            _tessaro_words "$(_tessaro_interfaces)" "$cur"
            return
            ;;
        --node)
            if [[ $cur == *=* ]]; then
                local id=${cur%%=*} f
                _tessaro_files "${cur#*=}"
                for f in "${!COMPREPLY[@]}"; do COMPREPLY[f]="$id=${COMPREPLY[f]}"; done
            fi
            return
            ;;
        --serial | --gateway | --mute | --delay | --emcy | --gateway-idle | --program-area | --flash-rate)
            return
            ;;
    esac
    _tessaro_words "--bus --node --serial --program-area --flash-rate --gateway --trace --mute --delay
--no-block --fixed-strings --emcy --control --strict-gateway --gateway-open --gateway-idle --help --version" "$cur"
}

complete -F _tessaro_net tessaro-net
complete -F _tessaro_sim tessaro-sim
