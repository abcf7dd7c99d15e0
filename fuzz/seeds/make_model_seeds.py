#!/usr/bin/env python3
"""Writes the small crafted seeds of the model-format fuzz targets.

Real model files are far larger than a fuzz input (a GGUF language model or
a Whisper model is hundreds of megabytes), so each format is seeded with a
few small files that have the real structure and reach deep into the
reader: fuzz_gguf (GGUF headers, metadata of every type, a vocabulary and a
tensor), fuzz_ggml_model (a whisper.cpp header, mel filters, vocabulary and
tensor records), fuzz_ct2 (CTranslate2 model.bin variable and alias
tables) and fuzz_wav (WAV files of each encoding the reader takes).

    fuzz/seeds/make_model_seeds.py      (rewrites fuzz/seeds/fuzz_{gguf,ggml_model,ct2,wav}/)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- GGUF -------------------------------------------------------------------
U8, I8, U16, I16, U32, I32, F32, BOOL, STRING, ARRAY, U64, I64, F64 = range(13)


def gstr(s):
    b = s.encode()
    return struct.pack("<Q", len(b)) + b


def kv(key, type_, payload):
    return gstr(key) + struct.pack("<I", type_) + payload


def arr(item, items, fmt=None):
    if item == STRING:
        body = b"".join(gstr(x) for x in items)
    else:
        body = b"".join(struct.pack("<" + fmt, x) for x in items)
    return struct.pack("<IQ", item, len(items)) + body


def gguf(entries, tensors=(("token_embd.weight", 8),), alignment=32):
    head = b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(entries))
    body = b"".join(entries)
    infos = b""
    data = b""
    for name, n in tensors:
        infos += gstr(name) + struct.pack("<IQIQ", 1, n, 0, len(data))  # 1-D F32
        data += b"\0" * (4 * n)
        data += b"\0" * ((-len(data)) % alignment)
    out = head + body + infos
    out += b"\0" * ((-len(out)) % alignment)
    return out + data


tokens = ["<unk>", "<s>", "</s>", "a", "b", "ab", ""]
base = [
    kv("general.architecture", STRING, gstr("llama")),
    kv("general.name", STRING, gstr("seed")),
    kv("general.alignment", U32, struct.pack("<I", 32)),
    kv("llama.context_length", U32, struct.pack("<I", 64)),
    kv("llama.block_count", U32, struct.pack("<I", 1)),
    kv("llama.attention.head_count", ARRAY, arr(I32, [1], "i")),
    kv("tokenizer.ggml.model", STRING, gstr("gpt2")),
    kv("tokenizer.ggml.tokens", ARRAY, arr(STRING, tokens)),
    kv("tokenizer.ggml.scores", ARRAY, arr(F32, [0.0] * len(tokens), "f")),
    kv("tokenizer.ggml.token_type", ARRAY, arr(I32, [1] * len(tokens), "i")),
    kv("tokenizer.ggml.merges", ARRAY, arr(STRING, ["a b"])),
    kv("tokenizer.chat_template", STRING, gstr("{{ messages }}")),
]
put("fuzz_gguf", "accepted.gguf", gguf(base))
put("fuzz_gguf", "scalars.gguf", gguf(base[:2] + [
    kv("x.u8", U8, b"\1"), kv("x.i8", I8, b"\xff"), kv("x.u16", U16, b"\1\0"), kv("x.i16", I16, b"\1\0"),
    kv("x.bool", BOOL, b"\1"), kv("x.u64", U64, struct.pack("<Q", 7)), kv("x.i64", I64, struct.pack("<q", -7)),
    kv("x.f64", F64, struct.pack("<d", 0.5)), kv("xielu.beta", ARRAY, arr(F32, [1.0], "f")),
]))
put("fuzz_gguf", "alignment-u8.gguf", gguf(base[:2] + [kv("general.alignment", U8, b"\x20")]))
put("fuzz_gguf", "tokens-u32.gguf", gguf(base[:2] + [kv("tokenizer.ggml.tokens", ARRAY, arr(U32, [1, 2], "I"))]))
put("fuzz_gguf", "two-tensors.gguf", gguf(base[:3], tensors=(("a", 4), ("b", 32))))

# --- whisper.cpp ggml ---------------------------------------------------------
hparams = struct.pack("<I", 0x67676D6C) + struct.pack("<11i", 51865, 1500, 64, 1, 1, 448, 64, 1, 1, 80, 1)
mel = struct.pack("<ii", 80, 201) + b"\0" * (80 * 201 * 4)
vocab = struct.pack("<i", 2) + struct.pack("<i", 1) + b"a" + struct.pack("<i", 2) + b"bc"


def tensor(name, dims, type_, data_bytes):
    b = name.encode()
    return struct.pack("<iii", len(dims), len(b), type_) + struct.pack("<%di" % len(dims), *dims) + b + b"\0" * data_bytes


ggml_file = hparams + mel + vocab + tensor("encoder.conv1.bias", [1, 64], 0, 256) + tensor("decoder.token_embedding.weight", [64, 2], 1, 256)
put("fuzz_ggml_model", "tensors.bin", ggml_file)
put("fuzz_ggml_model", "header.bin", hparams + struct.pack("<ii", 80, 201))

# --- CTranslate2 model.bin ----------------------------------------------------


def cstr(s):
    b = s.encode() + b"\0"
    return struct.pack("<H", len(b)) + b


def variable(name, dims, dtype, itemsize):
    n = 1
    for d in dims:
        n *= d
    return cstr(name) + struct.pack("<B", len(dims)) + struct.pack("<%dI" % len(dims), *dims) + \
        struct.pack("<BI", dtype, n * itemsize) + b"\1" * (n * itemsize)


F32_, I8_, I16_, I32_, F16_ = 0, 1, 2, 3, 4
variables = [
    variable("encoder/conv1/weight", [2, 2, 1], F16_, 2),
    variable("decoder/embeddings/weight", [3, 2], F32_, 4),
    variable("encoder/position_encodings/encodings", [2, 2], F32_, 4),
    variable("decoder/position_encodings/encodings", [2, 2], F32_, 4),
    variable("encoder/num_heads", [], I32_, 4),
    variable("encoder/layer_0/ffn/linear_0/weight", [2, 2], I8_, 1),
    variable("encoder/layer_0/ffn/linear_0/weight_scale", [2], F32_, 4),
]
model = struct.pack("<I", 6) + cstr("WhisperSpec") + struct.pack("<I", 3) + struct.pack("<I", len(variables))
model += b"".join(variables)
model += struct.pack("<I", 1) + cstr("decoder/projection/weight") + cstr("decoder/embeddings/weight")
put("fuzz_ct2", "tables.bin", model)

# --- WAV ------------------------------------------------------------------------


def wav(fmt, channels, rate, bits, frames, extensible=False, length=None):
    align = channels * bits // 8
    data = bytes((i * 37) & 0xFF for i in range(frames * align))
    if extensible:
        fmt_chunk = struct.pack("<HHIIHH", 0xFFFE, channels, rate, rate * align, align, bits)
        fmt_chunk += struct.pack("<HHI", 22, bits, 0) + struct.pack("<H", fmt) + b"\0" * 14
    else:
        fmt_chunk = struct.pack("<HHIIHH", fmt, channels, rate, rate * align, align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk
    body += b"LIST" + struct.pack("<I", 3) + b"abc\0"  # an odd chunk: padded
    body += b"data" + struct.pack("<I", len(data) if length is None else length) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


put("fuzz_wav", "pcm16-mono-16k.wav", wav(1, 1, 16000, 16, 64))
put("fuzz_wav", "pcm8-stereo-8k.wav", wav(1, 2, 8000, 8, 64))
put("fuzz_wav", "pcm24-mono-48k.wav", wav(1, 1, 48000, 24, 64))
put("fuzz_wav", "float32-44k.wav", wav(3, 1, 44100, 32, 32))
put("fuzz_wav", "float64-extensible.wav", wav(3, 2, 22050, 64, 16, extensible=True))
put("fuzz_wav", "pcm32-streamed.wav", wav(1, 1, 16000, 32, 32, length=0xFFFFFFFF))
