"""Starts llama-cpp-python's OpenAI-compatible server unchanged, with one
setting it has no option for: llama.cpp's extra weight buffers (the AMX
repacked matrices) are left off. On the AMX processors of the test machines
the server's own ggml build stops with an illegal instruction in
ggml_backend_amx_mul_mat at the first request; the plain CPU path answers.

    python run_llama_cpp_server.py <the server's own arguments>
"""
import sys

import llama_cpp.llama_cpp as bindings

_default_params = bindings.llama_model_default_params


def _without_extra_buffers():
    params = _default_params()
    params.use_extra_bufts = False
    return params


bindings.llama_model_default_params = _without_extra_buffers

from llama_cpp.server.__main__ import main  # noqa: E402

sys.argv[0] = "llama_cpp.server"
main()
