# Writes OUT as the text of FIRST followed by the text of SECOND (cmake -P, at build time).
file(READ "${FIRST}" first_text)
file(READ "${SECOND}" second_text)
file(WRITE "${OUT}" "${first_text}${second_text}")
