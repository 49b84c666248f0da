#!/usr/bin/python3
# The peer reader of the line throughput figure: pyserial's read_until on the slave side of a
# pseudo-terminal, line by line, as a Python program would take the device's lines.
#
#   pyserial_reader.py <slave path> <lines> <line length>
#
# Prints "ready" once the port is open and configured (the writer starts then), and "done <lines>"
# after the last line. Exits 1 on a line of the wrong length or a time-out.
import sys

import serial


def main():
    path, lines, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    port = serial.serial_for_url(path, baudrate=19200, bytesize=serial.SEVENBITS,
                                 parity=serial.PARITY_ODD, stopbits=serial.STOPBITS_TWO,
                                 xonxoff=True, timeout=5)
    print("ready", flush=True)
    read_until = port.read_until
    for i in range(lines):
        line = read_until(b"\r")
        if len(line) != length + 1:
            print(f"line {i}: {len(line)} bytes", file=sys.stderr)
            return 1
    print(f"done {lines}", flush=True)
    port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
