; Start-up code for Z80 programs on vantrel-host's machine: the stack at the
; top of the 64 KiB of RAM, initialised data copied into place, main called,
; its return value written to the exit port, then HALT (which also ends the
; run should the exit port be absent).
	.module	crt0
	.globl	_main
	.globl	l__INITIALIZER
	.globl	s__INITIALIZER
	.globl	s__INITIALIZED

EXIT_PORT = 0x00FE

	.area	_HEADER (ABS)
	.org	0x0000
	ld	sp, #0x0000	; the first push lands at 0xFFFE
	call	gsinit
	call	_main
	ld	a, e		; main's int result comes back in DE
	ld	bc, #EXIT_PORT
	out	(c), a
	halt

	; The order of the areas in memory.
	.area	_HOME
	.area	_CODE
	.area	_INITIALIZER
	.area	_GSINIT
	.area	_GSFINAL
	.area	_DATA
	.area	_INITIALIZED
	.area	_BSEG
	.area	_BSS
	.area	_HEAP

	.area	_GSINIT
gsinit::
	ld	bc, #l__INITIALIZER
	ld	a, b
	or	a, c
	jr	z, gsinit_done
	ld	de, #s__INITIALIZED
	ld	hl, #s__INITIALIZER
	ldir
gsinit_done:
	.area	_GSFINAL
	ret
