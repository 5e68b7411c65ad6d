# Fish completion for mossferry: commands, their options, credential keys and project ids.
# Installed as share/fish/vendor_completions.d/mossferry.fish.

set -l commands new list show delete crawl credentials preview estimate rebuild revise report audit set deploy export checklist help

# The ids `list` prints (its first column), each described by the rest of its line.
function __mossferry_projects
    set -l program (commandline -opc)[1]
    $program list 2>/dev/null | string replace -r '^(\S+)\s+(.*)$' '$1\t$2'
end

# Whether the command line holds the command and, after it, only options so far.
function __mossferry_wants_project
    set -l words (commandline -opc)
    set -e words[1..2]
    for word in $words
        string match -q -- '-*' $word; or return 1
    end
end

complete -c mossferry -f
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the overview'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Print the version'
complete -c mossferry -n "__fish_seen_subcommand_from $commands" -s h -l help -d "Show the command's usage and options"

complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a new -d 'Create a migration project for a site you own'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the projects, newest first'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a show -d "Show a project's fields and captured pages"
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a delete -d 'Delete a project and its files'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a crawl -d 'Capture the site in a headless browser'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a credentials -d 'Store a credential or show which are stored'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a preview -d 'Serve the generated site on 127.0.0.1'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a estimate -d 'Plan a rebuild and count what it would cost'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a rebuild -d 'Rebuild the site with Claude'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a revise -d 'Ask Claude to change one rebuilt page'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a report -d 'Check what of the original site the rebuilt pages kept'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a audit -d 'Measure every rebuilt page against its original'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a set -d 'Change the Pages project name, the contact-form addresses or the page limit'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a deploy -d 'Publish the generated site to Cloudflare Pages'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a export -d 'Copy the generated site folder into a folder'
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a checklist -d "Show the steps for moving the site's domain to Cloudflare Pages"
complete -c mossferry -n "not __fish_seen_subcommand_from $commands" -a help -d "Show the overview, or one command's usage"

# The project, the first word after every command that takes one.
complete -c mossferry -n "__fish_seen_subcommand_from show delete crawl preview estimate rebuild revise report audit set deploy export checklist; and __mossferry_wants_project" -a '(__mossferry_projects)'

complete -c mossferry -n '__fish_seen_subcommand_from new' -l pages -x -d 'The most pages the crawl captures (1 to 200)'
complete -c mossferry -n '__fish_seen_subcommand_from new' -l i-own-this-site -d "Confirm that you own the site or have the owner's permission"
complete -c mossferry -n '__fish_seen_subcommand_from show' -l json -d "Print the project's document"
complete -c mossferry -n '__fish_seen_subcommand_from crawl' -l views -x -d 'Pages rendered at once (1 to 8)'
complete -c mossferry -n '__fish_seen_subcommand_from crawl' -l resume -d 'Carry on an interrupted crawl'
complete -c mossferry -n '__fish_seen_subcommand_from preview' -l port -x -d 'The port to listen on'
complete -c mossferry -n '__fish_seen_subcommand_from estimate' -l all -d 'Plan every captured page'
complete -c mossferry -n '__fish_seen_subcommand_from rebuild' -l all -d 'Rebuild every captured page'
complete -c mossferry -n '__fish_seen_subcommand_from rebuild' -l yes -d 'Rebuild without asking'
complete -c mossferry -n '__fish_seen_subcommand_from report' -l json -d 'Print the report as JSON'
complete -c mossferry -n '__fish_seen_subcommand_from report' -l html -r -F -d 'Also write the report as an HTML file'
complete -c mossferry -n '__fish_seen_subcommand_from audit' -l views -x -d 'Pages audited at once (1 to 8)'
complete -c mossferry -n '__fish_seen_subcommand_from set' -l name -x -d 'The Pages project name'
complete -c mossferry -n '__fish_seen_subcommand_from set' -l contact-to -x -d "Where the contact form's messages go"
complete -c mossferry -n '__fish_seen_subcommand_from set' -l contact-from -x -d "The sender of the contact form's messages"
complete -c mossferry -n '__fish_seen_subcommand_from set' -l pages -x -d 'The page limit of the next crawl (1 to 200)'

complete -c mossferry -n '__fish_seen_subcommand_from credentials; and not __fish_seen_subcommand_from set status' -a 'set status'
complete -c mossferry -n '__fish_seen_subcommand_from credentials; and __fish_seen_subcommand_from set' -a 'anthropicAPIKey cloudflareAPIToken cloudflareAccountID resendAPIKey'
complete -c mossferry -n '__fish_seen_subcommand_from export; and not __mossferry_wants_project' -a '(__fish_complete_directories)'
complete -c mossferry -n '__fish_seen_subcommand_from help; and test (count (commandline -opc)) -eq 2' -a "$commands"
