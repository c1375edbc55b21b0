# Prints the code block that follows the line `mark` in a Markdown document, without the
# indentation of its fence: how the tests take the commands a document shows out of it.
# awk -v mark='<!-- farm-test: NAME -->' -f doc_block.awk DOCUMENT
index($0, mark) == 1 { found = 1; next }
found && /^ *```/ {
    if (inside) exit
    inside = 1; match($0, /^ */); indent = RLENGTH; next
}
inside { print substr($0, indent + 1) }
