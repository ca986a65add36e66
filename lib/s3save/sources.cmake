# Firmware sources of lib/s3save.
