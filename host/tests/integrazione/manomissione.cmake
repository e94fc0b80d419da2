# Adds one line to FILE, so that its SHA-256 no longer matches the one the page carries.
file(APPEND ${FILE} "\n// modificato dopo la pubblicazione\n")
