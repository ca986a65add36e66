# Firmware sources of driver.
