# Bash completion for mossferry: commands, their options, credential keys and project ids.
# Installed as share/bash-completion/completions/mossferry; works sourced in a plain bash too.

# The ids `list` prints (first column) that start with the word, in either letter case.
_mossferry_projects() {
    local word=${1,,} id rest
    "$2" list 2>/dev/null | while read -r id rest; do
        [[ ${id,,} == "$word"* ]] && printf '%s\n' "$id"
    done
}

# The options of one command, as `mossferry help <command>` lists them.
_mossferry_options() {
    case $1 in
        new) echo "--pages --i-own-this-site" ;;
        show) echo "--json" ;;
        crawl) echo "--views --resume" ;;
        preview) echo "--port" ;;
        estimate) echo "--all" ;;
        rebuild) echo "--all --yes" ;;
        report) echo "--json --html" ;;
        audit) echo "--views" ;;
        set) echo "--name --contact-to --contact-from --pages" ;;
    esac
    echo "--help"
}

_mossferry() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local program=${COMP_WORDS[0]} command=${COMP_WORDS[1]}
    local commands="new list show delete crawl credentials preview estimate rebuild revise report audit
                    set deploy export checklist help"
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
        return
    fi
    # The words before this one that are neither options nor option values.
    local positional=0 i
    for ((i = 2; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --pages | --port | --name | --contact-to | --contact-from | --views | --html) ((i++)) ;;
            -*) ;;
            *) ((positional++)) ;;
        esac
    done
    case $prev in
        --pages | --port | --name | --contact-to | --contact-from | --views) return ;;
        --html)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_mossferry_options "$command")" -- "$cur")
        return
    fi
    case $command in
        help)
            ((positional == 0)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
        credentials)
            if ((positional == 0)); then
                mapfile -t COMPREPLY < <(compgen -W "set status" -- "$cur")
            elif ((positional == 1)) && [[ ${COMP_WORDS[2]} == set ]]; then
                mapfile -t COMPREPLY < <(compgen -W "anthropicAPIKey cloudflareAPIToken
                    cloudflareAccountID resendAPIKey" -- "$cur")
            fi ;;
        new | list) ;;
        *)
            if ((positional == 0)); then
                mapfile -t COMPREPLY < <(_mossferry_projects "$cur" "$program")
            elif [[ $command == export ]] && ((positional == 1)); then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi ;;
    esac
}

complete -F _mossferry mossferry
