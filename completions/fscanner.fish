# fish completion for fscanner

function __fscanner_file_systems
    fscanner --drives 2>/dev/null | cut -f4 | sort -u
end

complete -c fscanner -f -a '(__fish_complete_directories)'
complete -c fscanner -s h -l help -d 'Print the help text and exit'
complete -c fscanner -l version -d 'Print the version and exit'
complete -c fscanner -l flat -x -a '(__fish_complete_directories)' -d 'Included path, not recursive'
complete -c fscanner -s x -l exclude -x -a '(__fish_complete_directories)' -d 'Folder left out'
complete -c fscanner -l include-fs -x -a '(__fscanner_file_systems)' -d 'Keep only drives of this file system'
complete -c fscanner -l exclude-fs -x -a '(__fscanner_file_systems)' -d 'Leave out drives of this file system'
complete -c fscanner -s c -l criteria -x -d 'Criteria expression'
complete -c fscanner -l name -x -d 'File-name pattern'
complete -c fscanner -l case-sensitive -d 'Compare paths and names with letter case'
complete -c fscanner -l checksums -d 'Compute MD5, CRC-32 and q32 while building'
complete -c fscanner -l match-md5 -x -d 'Keep only files with this MD5'
complete -c fscanner -l match-crc32 -x -d 'Keep only files with this CRC-32'
complete -c fscanner -l match-q32 -x -d 'Keep only files with this q32'
complete -c fscanner -l max-age -x -d 'Rebuild cached trees older than this (seconds)'
complete -c fscanner -l timeout -x -d 'Time-out of the query (milliseconds)'
complete -c fscanner -l cpu -x -d 'CPU throttle setting a:b:c:d'
complete -c fscanner -l skip-refresh -d 'Answer later queries of a run from the cache as it is'
complete -c fscanner -l cache-dir -x -a '(__fish_complete_directories)' -d 'Cache home folder'
complete -c fscanner -l global-cache -d 'One cache for all users in the cache home'
complete -c fscanner -l config -r -F -d 'Configuration file'
complete -c fscanner -l provider -r -F -d 'Provider library to load'
complete -c fscanner -l reset -d 'Discard the cache and exit'
complete -c fscanner -l drives -d 'Print the drive table and exit'
complete -c fscanner -l format -x -a 'text tsv json' -d 'Output format'
complete -c fscanner -l raw-paths -d "Print the provider's drive-form paths"
complete -c fscanner -l repeat -x -d 'Run the same query N times'
complete -c fscanner -l log -r -F -d 'Append the trace to this file'
complete -c fscanner -s v -d 'One trace level more'
complete -c fscanner -s q -l quiet -d 'No summary, status line or warnings'
