#!/usr/bin/env python3
"""A whisper.cpp ggml file of a real model's shape with made-up weights, for
speed measurements of sizes whose real weights are not at hand (small,
medium). The engine's compute does not depend on the weights' values.

  make_shape_model.py SIZE OUT.bin [--ftype f16|f32]

SIZE: tiny, base, small, medium (multilingual shapes). Weights are zero
except the decoder's last layer norm and the end-of-text row of the token
embedding, which make every decode end after its first timestamp: a pass
costs one encoder run and a few decoder steps, and returns no text. Time the
decoder's steps separately (bench_speech decode-step).
"""
import struct
import sys

import numpy as np

SHAPES = {  # n_audio_state, n_audio_head, n_audio_layer (the decoder is the same)
    "tiny": (384, 6, 4),
    "base": (512, 8, 6),
    "small": (768, 12, 12),
    "medium": (1024, 16, 24),
}
N_VOCAB = 51865       # multilingual
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80
EOT = 50257           # multilingual end-of-text


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in SHAPES:
        sys.exit(__doc__)
    size, out = sys.argv[1], sys.argv[2]
    state, heads, layers = SHAPES[size]
    f = open(out, "wb")
    f.write(struct.pack("<I", 0x67676D6C))
    f.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, state, heads, layers,
                        N_TEXT_CTX, state, heads, layers, N_MELS, 1))
    # Mel filters: a plain triangle bank is enough for timing.
    f.write(struct.pack("<ii", N_MELS, 201))
    filters = np.zeros((N_MELS, 201), dtype=np.float32)
    for m in range(N_MELS):
        filters[m, 2 * m + 1] = 1.0
    f.write(filters.tobytes())
    # Vocabulary: the regular tokens as raw bytes; the special ones follow
    # from n_vocab.
    f.write(struct.pack("<i", EOT))
    for i in range(EOT):
        word = (b"t%d" % i)
        f.write(struct.pack("<i", len(word)) + word)

    def tensor(name, dims, ftype=1, data=None):
        """dims innermost first; ftype 0 f32, 1 f16."""
        nb = name.encode()
        f.write(struct.pack("<iii", len(dims), len(nb), ftype))
        f.write(struct.pack("<%di" % len(dims), *dims))
        f.write(nb)
        count = int(np.prod(dims))
        dtype = np.float16 if ftype == 1 else np.float32
        if data is None:
            # Zeros, written in pieces so medium's 50 MB rows need no big buffer.
            chunk = np.zeros(min(count, 1 << 22), dtype=dtype).tobytes()
            left = count * np.dtype(dtype).itemsize
            while left > 0:
                piece = chunk[: min(left, len(chunk))]
                f.write(piece)
                left -= len(piece)
        else:
            f.write(np.asarray(data, dtype=dtype).reshape(-1).tobytes())

    s = state
    tensor("encoder.positional_embedding", [s, N_AUDIO_CTX], 0)
    tensor("encoder.conv1.weight", [3, N_MELS, s], 1)
    tensor("encoder.conv1.bias", [1, s], 0)
    tensor("encoder.conv2.weight", [3, s, s], 1)
    tensor("encoder.conv2.bias", [1, s], 0)
    tensor("encoder.ln_post.weight", [s], 0)
    tensor("encoder.ln_post.bias", [s], 0)
    tensor("decoder.positional_embedding", [s, N_TEXT_CTX], 0)
    # The end-of-text row points along the last layer norm's bias: its logit
    # wins every step after the first timestamp.
    embedding = np.zeros((N_VOCAB, s), dtype=np.float16)
    embedding[EOT, :] = 1.0
    tensor("decoder.token_embedding.weight", [s, N_VOCAB], 1, embedding)
    tensor("decoder.ln.weight", [s], 0)
    tensor("decoder.ln.bias", [s], 0, np.full(s, 0.05, dtype=np.float32))

    def attention(prefix, with_ln):
        tensor(prefix + "_ln.weight", [s], 0)
        tensor(prefix + "_ln.bias", [s], 0)
        tensor(prefix + ".query.weight", [s, s], 1)
        tensor(prefix + ".query.bias", [s], 0)
        tensor(prefix + ".key.weight", [s, s], 1)
        tensor(prefix + ".value.weight", [s, s], 1)
        tensor(prefix + ".value.bias", [s], 0)
        tensor(prefix + ".out.weight", [s, s], 1)
        tensor(prefix + ".out.bias", [s], 0)

    def mlp(prefix):
        tensor(prefix + ".mlp_ln.weight", [s], 0)
        tensor(prefix + ".mlp_ln.bias", [s], 0)
        tensor(prefix + ".mlp.0.weight", [s, 4 * s], 1)
        tensor(prefix + ".mlp.0.bias", [4 * s], 0)
        tensor(prefix + ".mlp.2.weight", [4 * s, s], 1)
        tensor(prefix + ".mlp.2.bias", [s], 0)

    for i in range(layers):
        attention("encoder.blocks.%d.attn" % i, True)
        mlp("encoder.blocks.%d" % i)
    for i in range(layers):
        attention("decoder.blocks.%d.attn" % i, True)
        attention("decoder.blocks.%d.cross_attn" % i, True)
        mlp("decoder.blocks.%d" % i)
    f.close()


if __name__ == "__main__":
    main()
