# bash completion for fscanner
# Options and their values; folders for the paths to search.

_fscanner() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}

    local options="-h --help --version --flat -x --exclude --include-fs --exclude-fs
        -c --criteria --name --case-sensitive --checksums --match-md5 --match-crc32 --match-q32
        --max-age --timeout --cpu --skip-refresh --cache-dir --global-cache --config --provider
        --reset --drives --format --raw-paths --repeat --log -v -q --quiet
        -0 --print0 --count --limit --size -j --jobs"

    case $prev in
        --flat | -x | --exclude | --cache-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --config | --provider | --log)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "text tsv json" -- "$cur"))
            return
            ;;
        --include-fs | --exclude-fs)
            # The file systems of the drive table (its fourth column).
            COMPREPLY=($(compgen -W "$(fscanner --drives 2>/dev/null | cut -f4 | sort -u)" -- "$cur"))
            return
            ;;
        -c | --criteria | --name | --match-md5 | --match-crc32 | --match-q32 | --max-age | \
            --timeout | --cpu | --repeat | --limit | --size | -j | --jobs)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -d -- "$cur"))
    fi
}
complete -o filenames -F _fscanner fscanner
