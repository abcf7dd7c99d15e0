# fish completion for wendra-cli; installed as
# <datadir>/fish/vendor_completions.d/wendra-cli.fish.

set -l commands clean correct export transcribe dictate format import-model quantize probe-model try-language-model ptt

complete -c wendra-cli -f
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -l version -d "Print the version and the speech engine's processor code"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -s h -l help -d "List the commands"

complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a clean -d "Repair spacing and run-together words of text on standard input"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a correct -d "Apply the stored dictionary to standard input"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a export -d "Print one stored document"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a transcribe -d "Print what the speech engine hears in a WAV file"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a dictate -d "Run a recording through a dictation's steps"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a import-model -d "Convert a CTranslate2 Whisper model folder"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a quantize -d "Quantize a full-precision model"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a probe-model -d "Check that a model loads and transcribes"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a try-language-model -d "Check that a GGUF language model loads and answers"
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a ptt -d "Press, release or toggle push-to-talk of the running Wendra"
complete -c wendra-cli -n "__fish_seen_subcommand_from ptt" -x -a "press release toggle cancel"

complete -c wendra-cli -n "__fish_seen_subcommand_from correct transcribe dictate" -l language -x -d "Spoken language code"
complete -c wendra-cli -n "__fish_seen_subcommand_from transcribe dictate" -l model -r -F -d "Model file"
complete -c wendra-cli -n "__fish_seen_subcommand_from transcribe dictate" -l size -x -a "small medium" -d "Installed model"
complete -c wendra-cli -n "__fish_seen_subcommand_from transcribe dictate" -l download -d "Download the model when it is not on this computer"
complete -c wendra-cli -l verbose -d "Also name the speech engine's processor code"
complete -c wendra-cli -n "__fish_seen_subcommand_from transcribe probe-model" -l threads -x -d "Processor threads"
complete -c wendra-cli -n "__fish_seen_subcommand_from probe-model" -l time-encoder -d "Time the encoder too"
complete -c wendra-cli -n "__fish_seen_subcommand_from dictate" -l format -x -d "Format name"
complete -c wendra-cli -n "__fish_seen_subcommand_from import-model" -l quantize -x -a "q8_0 q5_1" -d "Quantize the weights"
complete -c wendra-cli -n "__fish_seen_subcommand_from export" -x -a "com.wendra.userPreferences com.wendra.dictionary com.wendra.customFormats"
complete -c wendra-cli -n "__fish_seen_subcommand_from transcribe dictate import-model quantize probe-model try-language-model" -F
complete -c wendra-cli -n "not __fish_seen_subcommand_from $commands" -a format -d "Format text on standard input"
complete -c wendra-cli -n "__fish_seen_subcommand_from format" -l format -x -d "Format name"
complete -c wendra-cli -n "__fish_seen_subcommand_from format" -l model -r -F -d "GGUF language model file"
complete -c wendra-cli -n "__fish_seen_subcommand_from format" -l language -x -d "Answer language code"
