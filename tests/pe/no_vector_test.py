#!/usr/bin/python3
"""No .efi image uses a vector or floating-point register: firmware that
starts our images need not have enabled SSE (U-Boot's x86_64 build does not),
and the first such instruction would fault there.

    no_vector_test.py --objdump llvm-objdump --efi-dir build/efi [--expect NAME.efi ...]

Disassembles every .efi image of the folder with llvm-objdump and fails on
any XMM, YMM, ZMM, MMX or x87 instruction, naming each with its address.
"""

import argparse
import os
import re
import subprocess
import sys
import unittest

# Operands: the vector registers, the MMX registers, the x87 stack and the
# AVX-512 mask registers.
VECTOR_OPERAND = re.compile(r"%(?:[xyz]mm\d+|mm[0-7]|st(?:\(\d\))?|k[0-7])\b")
# Mnemonics that touch that state without naming a register: every x87
# mnemonic starts with f; the others save, load or reset the vector state.
VECTOR_MNEMONIC = re.compile(r"^(?:f\w+|emms|v?ldmxcsr|v?stmxcsr|xsave\w*|xrstor\w*|vzero\w+)$")
# One instruction line of `llvm-objdump -d --no-show-raw-insn`.
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def offending(line):
    """The instruction of a disassembly line if it uses vector or x87 state, else None."""
    match = INSTRUCTION.match(line)
    if match is None:
        return None
    address, mnemonic, operands = match.groups()
    operands = operands.split("#", 1)[0]  # llvm-objdump's comment: a resolved address
    if VECTOR_MNEMONIC.match(mnemonic) or VECTOR_OPERAND.search(operands):
        return "%s: %s %s" % (address, mnemonic, operands.strip())
    return None


def disassemble(objdump, path):
    result = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise RuntimeError("%s failed on %s: %s" % (objdump, path, result.stderr.strip()))
    return result.stdout


class ClassifierTest(unittest.TestCase):
    """The check itself finds what it must and lets general-purpose code through."""

    CASES = [
        ("180004bc7:     \tpxor\t%xmm0, %xmm0", True),
        ("180004bd0:     \tmovdqu\t%xmm0, (%rax,%rbx,8)", True),
        ("180004bd0:     \tmovups\t16(%rcx), %xmm15", True),
        ("180001000:     \tvmovdqu\t%ymm1, (%rdi)", True),
        ("180001000:     \tvpxord\t%zmm0, %zmm0, %zmm0", True),
        ("180001000:     \tkmovw\t%k1, %eax", True),
        ("180001000:     \tmovq\t%mm0, %rax", True),
        ("180001000:     \tfldt\t8(%rsp)", True),
        ("180001000:     \tfstp\t%st(1)", True),
        ("180001000:     \tfninit", True),
        ("180001000:     \temms", True),
        ("180001000:     \tldmxcsr\t4(%rsp)", True),
        ("180001000:     \tfxsave\t(%rcx)", True),
        ("180001000:     \txsave64\t(%rcx)", True),
        ("180001000:     \tvzeroupper", True),
        ("180001000:     \tmovq\t%rcx, 37145(%rip)       # 0x18000a120", False),
        ("180001000:     \tmovq\t%fs:40, %rax", False),
        ("180001000:     \trep\t\tstosq\t%rax, %es:(%rdi)", False),
        ("180001000:     \tmovzbl\t(%rdx,%rcx), %eax", False),
        ("180001000:     \tcallq\t0x180001fe0 <.text+0xfe0>", False),
        ("0000000180001000 <.text>:", False),
        ("Disassembly of section .text:", False),
    ]

    def test_table(self):
        for line, bad in self.CASES:
            with self.subTest(line=line):
                self.assertEqual(offending(line) is not None, bad)


class ImagesTest(unittest.TestCase):
    objdump = None
    efi_dir = None
    expect = []
    maxDiff = None

    def test_every_image_keeps_to_general_purpose_registers(self):
        images = sorted(f for f in os.listdir(self.efi_dir) if f.endswith(".efi"))
        for name in self.expect:
            self.assertIn(name, images, "%s was not built in %s" % (name, self.efi_dir))
        for name in images:
            with self.subTest(image=name):
                text = disassemble(self.objdump, os.path.join(self.efi_dir, name))
                self.assertIn("Disassembly of section", text, "%s: no code disassembled" % name)
                found = [hit for hit in map(offending, text.splitlines()) if hit]
                self.assertEqual(found[:20], [], "%s: %d vector or x87 instructions, the first shown"
                                 % (name, len(found)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--efi-dir", required=True)
    parser.add_argument("--expect", nargs="*", default=[], help="images that must be there")
    args, rest = parser.parse_known_args()
    ImagesTest.objdump = args.objdump
    ImagesTest.efi_dir = args.efi_dir
    ImagesTest.expect = args.expect
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
