"""Loaded by the Python programs that the load test starts (PYTHONPATH).

The test web-mail site listens with socketserver's default backlog of 5, so
when fifty gate sessions open their first pages at the same moment the
kernel resets some of those connections before the site accepts them. Real
sites listen with a deep backlog; this gives the test site one too.
"""
import socketserver

socketserver.TCPServer.request_queue_size = 128
