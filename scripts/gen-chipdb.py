#!/usr/bin/env python3
"""Generates the chip database data/ChipInfoDb.kovacfg from scripts/chipdb/chips.txt.

    scripts/gen-chipdb.py           write the database
    scripts/gen-chipdb.py --check   fail when the committed database differs from the source

The database is UTF-16LE XML with a byte-order mark: a root element, one list element,
and one element per chip carrying all 40 attributes of the chip record.
"""
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "scripts" / "chipdb" / "chips.txt"
TARGET = ROOT / "data" / "ChipInfoDb.kovacfg"

# Manufacturer byte of the ID -> name and web address.
MANUFACTURERS = {
    0x01: ("Spansion", "www.infineon.com"),
    0x0B: ("XTX", "www.xtxtech.com"),
    0x1C: ("Eon", "www.eonssi.com"),
    0x1F: ("Atmel", "www.renesas.com"),
    0x20: ("Micron", "www.micron.com"),
    0x2C: ("Micron", "www.micron.com"),
    0x34: ("Infineon", "www.infineon.com"),
    0x37: ("AMIC", "www.amictec.com"),
    0x5E: ("Zbit", "www.zbitsemi.com"),
    0x62: ("Sanyo", "www.onsemi.com"),
    0x68: ("Boya", "www.boyamicro.com"),
    0x85: ("Puya", "www.puyasemi.com"),
    0x98: ("Toshiba", "www.kioxia.com"),
    0x9D: ("ISSI", "www.issi.com"),
    0xA1: ("Fudan", "www.fmsh.com"),
    0xBF: ("SST", "www.microchip.com"),
    0xC2: ("Macronix", "www.macronix.com"),
    0xC8: ("GigaDevice", "www.gigadevice.com"),
    0xEF: ("Winbond", "www.winbond.com"),
}
MAKER_URLS = {"Adesto": "www.renesas.com", "Freescale": "www.nxp.com", "SiliconBlue": "www.latticesemi.com"}

# Classes whose read and program commands the engine sets for quad (and octal) I/O;
# parts of any other class are driven in single I/O, since a wider transfer mode
# would go out with single-I/O opcodes.
WIDE_IO_CLASSES = {
    "S25FLxxx", "S25FLxxxK", "S25FLxxx_Large", "S25FSxxxS_Large", "S70FSxxx_Large",
    "S70FLxxx_Large", "M25Pxx", "N25Qxxx_Large", "N25Qxxx_Large_2Die", "N25Qxxx_Large_4Die",
    "N25Qxxx_Large_Skylane", "MT35X_Large", "MT35X_Large_2Die", "MT35X_Large_4Die",
    "W25Pxx", "W25QxxA", "W25Pxx_Large", "W25Pxx_Large_2Die", "W25Mxx_Large", "W25Qxx_Large",
    "W25Nxxx", "GD5F1GQ4xCx", "MX25Lxxx", "MX25Lxxx_Large", "MX66UM_Octal", "PM25LVxxx",
    "P25Qxx",
}
OCTAL_CLASSES = {"MT35X_Large", "MT35X_Large_2Die", "MT35X_Large_4Die", "MX66UM_Octal"}

ALL_MODELS = 0xF  # Varn, Zell, ZellPlus, Quor
NAND_MODELS = 0x8  # SPI NAND is served by the Quor model only

# The record's attributes in the order the reader takes them.
ATTRIBUTES = [
    "ICType", "TypeName", "UniqueID", "ChipIDMask", "Class", "Description", "Manufacturer",
    "ManufactureUrl", "OperationDll", "ModifyRegisterDll", "Voltage", "Clock",
    "ProgramIOMethod", "ManufactureID", "JedecDeviceID", "AlternativeID", "ChipSizeInKByte",
    "PageSizeInByte", "SectorSizeInByte", "BlockSizeInByte", "AddrWidth", "VppSupport",
    "MXIC_WPmode", "Micron_XIPmode", "Password_UnlockMode", "IDNumber", "IDCmdNumber",
    "RDIDCommand", "Timeout", "SpareSizeInByte", "nCA_Rd", "nCA_Wr", "ReadDummyLen",
    "DefaultDataUnitSize", "DefaultErrorBits", "BBMark", "SupportedProduct", "ECCParityGroup",
    "ECCProtectStartAddr", "ECCProtectLength",
]


class SourceError(Exception):
    pass


def size(text):
    units = {"K": 1024, "M": 1024 * 1024}
    if text[-1] in units:
        return int(text[:-1]) * units[text[-1]]
    return int(text)


def hex_text(value):
    return "0x%X" % value


def size_text(byte_count):
    mbit = byte_count * 8 // (1024 * 1024)
    if mbit >= 1024:
        return "%d Gbit" % (mbit // 1024)
    if mbit >= 1:
        return "%d Mbit" % mbit
    return "%d Kbit" % (byte_count * 8 // 1024)


def timeout_for(chip_bytes):
    """Seconds an operation may take: erasing and programming grow with the size."""
    mib = chip_bytes // (1024 * 1024)
    if mib <= 16:
        return 480
    if mib <= 64:
        return 960
    if mib <= 160:
        return 1800
    return 3600


def io_method(code, cls):
    """The record's I/O method text from a table code such as quad4+qw."""
    kind, *extras = code.split("+")
    if cls not in WIDE_IO_CLASSES:
        kind, extras = "single", []
    if kind == "octal" and cls not in OCTAL_CLASSES:
        raise SourceError("octal I/O in class %s" % cls)
    read = {"single": "SPSD", "dual": "SPDD", "dual2": "DPDD", "quad": "SPQD", "quad4": "QPQD",
            "octal": "OPOD"}
    if kind not in read:
        raise SourceError("unknown I/O %s" % code)
    if kind == "single":
        return "SPSD"
    writes = "RSW" + "".join({"dw": "DW", "qw": "QW"}[e] for e in extras)
    if kind == "octal":
        writes += "OW"
    return read[kind] + "_" + writes


def parse_flags(fields):
    flags = {}
    for field in fields:
        name, _, value = field.partition("=")
        flags[name] = value
    return flags


def identity(id_text, flags, nand):
    """ID value, its byte count, the ID command (opcode, bytes sent) and the manufacturer."""
    if "noid" in flags:
        return 0, 0, 0, 0, 0
    if len(id_text) % 2 or not 2 <= len(id_text) <= 8:
        raise SourceError("bad ID %s" % id_text)
    value = int(id_text, 16)
    count = len(id_text) // 2
    command, sent = 0x9F, 1
    if "id90" in flags:
        command, sent = 0x90, 4  # opcode and three address bytes
    elif "id15" in flags:
        command = 0x15
    elif nand and "nodummy" not in flags:
        sent = 2  # opcode and one dummy byte
    return value, count, command, sent, value >> (8 * (count - 1))


def manufacturer(maker_byte, flags):
    if "maker" in flags:
        name = flags["maker"]
        return name, MAKER_URLS.get(name) or MANUFACTURERS[maker_byte][1]
    if maker_byte not in MANUFACTURERS:
        raise SourceError("unknown manufacturer byte %02X" % maker_byte)
    return MANUFACTURERS[maker_byte]


def common_attributes(name, cls, library, flags, id_text, nand):
    value, count, command, sent, maker_byte = identity(id_text, flags, nand)
    maker, url = manufacturer(maker_byte, flags)
    return {
        "TypeName": name, "Class": cls, "OperationDll": library, "ModifyRegisterDll": "",
        "Manufacturer": maker, "ManufactureUrl": url, "Clock": "",
        "UniqueID": hex_text(value), "JedecDeviceID": hex_text(value), "AlternativeID": "0x0",
        "ManufactureID": hex_text(maker_byte), "IDNumber": str(count), "IDCmdNumber": str(sent),
        "RDIDCommand": hex_text(command), "VppSupport": "0", "Micron_XIPmode": "false",
        "MXIC_WPmode": "true" if "wp" in flags else "false",
        "Password_UnlockMode": "true" if "pwd" in flags else "false",
    }


def nor_record(cls, library, fields):
    if len(fields) < 8:
        raise SourceError("NOR row needs 8 fields")
    name, id_text, chip, sector, block, page, volt, io = fields[:8]
    flags = parse_flags(fields[8:])
    chip, sector, block, page = size(chip), size(sector), size(block), size(page)
    record = common_attributes(name, cls, library, flags, id_text, nand=False)
    kind = "DataFlash" if cls.startswith("AT45DB") else "serial NOR flash"
    if "noid" in flags:
        kind = "FPGA configuration" if cls == "iCE65" else "microcontroller flash"
    record.update({
        "ICType": "SPI_NOR", "Description": "%s %s, %s V" % (size_text(chip), kind, volt),
        "Voltage": volt, "ProgramIOMethod": io_method(io, cls),
        "ChipIDMask": "0x0", "ChipSizeInKByte": str(chip // 1024),
        "PageSizeInByte": str(page), "SectorSizeInByte": str(sector), "BlockSizeInByte": str(block),
        # Dies on two chip selects are addressed as two 16-MB chips.
        "AddrWidth": "4" if chip > 0x1000000 and cls != "S70FLxxx" else "3",
        "Timeout": str(timeout_for(chip)), "SupportedProduct": hex_text(int(flags.get("models", "F"), 16)),
        # NAND geometry and ECC fields do not apply.
        "SpareSizeInByte": "0", "nCA_Rd": "0", "nCA_Wr": "0", "ReadDummyLen": "0",
        "DefaultDataUnitSize": "0", "DefaultErrorBits": "0", "BBMark": "0",
        "ECCParityGroup": "0", "ECCProtectStartAddr": "0x0", "ECCProtectLength": "0",
    })
    return record


def parity(text):
    """ECC parity runs of the spare area: group count, offsets (lowest byte first), length."""
    if not text:
        return 0, 0, 0
    groups, offsets, length = text.split(":")
    packed = 0
    for i, offset in enumerate(offsets.split(",")):
        packed |= int(offset, 16) << (8 * i)
    return int(groups), packed, int(length)


def nand_record(cls, library, fields):
    if len(fields) < 8:
        raise SourceError("NAND row needs 8 fields")
    name, id_text, page, spare, pages, blocks, volt, ecc = fields[:8]
    flags = parse_flags(fields[8:])
    page, spare, pages, blocks, ecc = int(page), int(spare), int(pages), int(blocks), int(ecc)
    raw_bytes = blocks * pages * (page + spare)  # chip size with the spare areas
    record = common_attributes(name, cls, library, flags, id_text, nand=True)
    groups, offsets, length = parity(flags.get("parity", ""))
    id_bytes = int(record["IDNumber"])
    record.update({
        "ICType": "SPI_NAND",
        "Description": "%s SPI NAND flash, %d+%d-byte pages, %s V" % (
            size_text(blocks * pages * page), page, spare, volt),
        "Voltage": volt, "ProgramIOMethod": io_method("quad+qw", cls),
        "ChipIDMask": hex_text((1 << (8 * id_bytes)) - 1), "ChipSizeInKByte": str(raw_bytes // 1024),
        "PageSizeInByte": str(page), "SectorSizeInByte": str(pages * page),
        "BlockSizeInByte": str(pages * page), "AddrWidth": "3",
        "Timeout": str(timeout_for(raw_bytes)), "SupportedProduct": hex_text(NAND_MODELS),
        "SpareSizeInByte": str(spare), "nCA_Rd": "2", "nCA_Wr": "2", "ReadDummyLen": "1",
        "DefaultDataUnitSize": "512", "DefaultErrorBits": str(ecc), "BBMark": str(page),
        "ECCParityGroup": str(groups), "ECCProtectStartAddr": hex_text(offsets),
        "ECCProtectLength": str(length),
    })
    if raw_bytes % 1024:
        raise SourceError("raw size is no whole number of KB")
    return record


def read_records(path):
    records, family = [], None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        try:
            fields = shlex.split(line, comments=True)
            if not fields:
                continue
            if fields[0].startswith("["):
                header = " ".join(fields).strip("[]").split()
                if len(header) != 2:
                    raise SourceError("family header needs a class and a library")
                family = header
                continue
            if family is None:
                raise SourceError("row before the first family")
            cls, library = family
            build = nand_record if library.startswith("nanddrv_") else nor_record
            records.append(build(cls, library, fields))
        except (SourceError, ValueError, KeyError) as error:
            raise SystemExit("%s:%d: %s" % (path, number, error))
    names = [r["TypeName"].upper() for r in records]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise SystemExit("duplicate type names: %s" % ", ".join(duplicates))
    return records


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def render(records):
    lines = [
        '<?xml version="1.0" encoding="UTF-16"?>',
        "<!-- Generated by scripts/gen-chipdb.py from scripts/chipdb/chips.txt: edit the source. -->",
        "<ChipInfoDb>",
        "  <Chips>",
    ]
    for record in records:
        attributes = " ".join('%s="%s"' % (name, xml_escape(record[name])) for name in ATTRIBUTES)
        lines.append("    <Chip %s/>" % attributes)
    lines += ["  </Chips>", "</ChipInfoDb>", ""]
    return "\ufeff" + "\r\n".join(lines)


def main():
    content = render(read_records(SOURCE)).encode("utf-16-le")
    if sys.argv[1:] == ["--check"]:
        if not TARGET.exists() or TARGET.read_bytes() != content:
            raise SystemExit("%s is not generated from %s: run scripts/gen-chipdb.py" % (TARGET, SOURCE))
        return
    if sys.argv[1:]:
        raise SystemExit(__doc__)
    TARGET.write_bytes(content)


if __name__ == "__main__":
    main()
