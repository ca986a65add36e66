# Firmware sources of lib/diag.
