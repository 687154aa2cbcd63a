# bash completion for keelpost
_keelpost() {
    local cur prev words cword
    _init_completion || return
    local commands="analyze init login logout project status help"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}
    case $prev in
        --port | --url | --token | --name | --server | --env | --domain)
            return ;;
        --path)
            _filedir -d
            return ;;
    esac
    case $command in
        help)
            ((cword == 2)) && COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        analyze)
            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--json --port --help" -- "$cur")); else _filedir -d; fi ;;
        init)
            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--json --help" -- "$cur")); else _filedir -d; fi ;;
        login)
            COMPREPLY=($(compgen -W "--json --url --token --help" -- "$cur")) ;;
        logout)
            COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
        status)
            COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
        project)
            if ((cword == 2)); then
                COMPREPLY=($(compgen -W "setup --help" -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json --path --name --server --env --domain --no-deploy --yes --help" -- "$cur"))
            else
                _filedir -d
            fi ;;
    esac
}
complete -F _keelpost keelpost
