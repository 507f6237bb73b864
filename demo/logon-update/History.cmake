# Writes OUT (cmake -P, at build time): a long text of table results, so that the demo logon's download
# lasts long enough to watch its progress.
string(REPEAT "Table 7, shoe 12: banker, player, banker, tie, banker, player, player, banker.\n" 6000 history)
file(WRITE "${OUT}" "${history}")
