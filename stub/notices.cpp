// The notices of what each installer stub contains; see notices.h. Each license text appears once
// and the parts under it name it; the texts cost every installer their bytes, so nothing else is
// said. Keep them in step with LICENSE and dist/debian/copyright.
#include "stub/notices.h"

namespace mirvo {

namespace {

#define MIRVO_MIT_TEXT                                                                            \
  "Permission is hereby granted, free of charge, to any person obtaining a copy of this\n"       \
  "software and associated documentation files (the \"Software\"), to deal in the Software\n"    \
  "without restriction, including without limitation the rights to use, copy, modify, merge,\n" \
  "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons\n" \
  "to whom the Software is furnished to do so, subject to the following conditions:\n"           \
  "\n"                                                                                            \
  "The above copyright notice and this permission notice shall be included in all copies or\n"   \
  "substantial portions of the Software.\n"                                                       \
  "\n"                                                                                            \
  "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,\n"      \
  "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR\n"    \
  "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE\n"   \
  "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR\n"        \
  "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER\n"     \
  "DEALINGS IN THE SOFTWARE.\n"

#define MIRVO_ZLIB_TEXT                                                                           \
  "This software is provided 'as-is', without any express or implied warranty. In no event\n"   \
  "will the authors be held liable for any damages arising from the use of this software.\n"     \
  "\n"                                                                                            \
  "Permission is granted to anyone to use this software for any purpose, including commercial\n" \
  "applications, and to alter it and redistribute it freely, subject to the following\n"         \
  "restrictions:\n"                                                                               \
  "1. The origin of this software must not be misrepresented; you must not claim that you\n"    \
  "   wrote the original software. If you use this software in a product, an acknowledgment\n"  \
  "   in the product documentation would be appreciated but is not required.\n"                 \
  "2. Altered source versions must be plainly marked as such, and must not be misrepresented\n" \
  "   as being the original software.\n"                                                         \
  "3. This notice may not be removed or altered from any source distribution.\n"

#define MIRVO_GCC_RUNTIME_TEXT                                                                    \
  "GCC's runtime libraries are under the GNU General Public License, version 3 or later,\n"     \
  "with the GCC Runtime Library Exception, version 3.1, which lets programs compiled with GCC\n" \
  "carry them under terms of the program's own choice.\n"

#define MIRVO_OURS_LINE \
  "- Mirvo Install Maker: Copyright (c) 2026 Mirvo Install Maker maintainers. MIT License.\n"
#define MIRVO_ZLIB_LINE "- zlib: Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib License.\n"
#define MIRVO_GCC_RUNTIME_LINE                                                                   \
  "- GCC's runtime libraries (libstdc++, libgcc): Copyright (C) Free Software Foundation, Inc.\n" \
  "  GPL-3.0-or-later with the GCC Runtime Library Exception 3.1.\n"
// The license texts that both programs carry, after the list of parts.
#define MIRVO_MIT_AND_ZLIB_TEXTS \
  "\n"                           \
  "MIT License\n\n" MIRVO_MIT_TEXT "\n"                                                         \
  "zlib License\n\n" MIRVO_ZLIB_TEXT "\n"

#ifdef _WIN32
constexpr const char Notices[] =
    "This installer was made with Mirvo Install Maker. Its program contains:\n"
    "\n"
    MIRVO_OURS_LINE MIRVO_ZLIB_LINE
    "- the mingw-w64 runtime: Copyright (c) 2009-2016 the mingw-w64 project. Zope Public\n"
    "  License 2.1; parts in the public domain.\n"
    "- winpthreads: Copyright (c) 2011-2016 the mingw-w64 project. MIT License.\n"
    MIRVO_GCC_RUNTIME_LINE MIRVO_MIT_AND_ZLIB_TEXTS
    "Zope Public License 2.1 (the mingw-w64 runtime)\n"
    "\n"
    "Redistribution and use in source and binary forms, with or without modification, are\n"
    "permitted provided that the following conditions are met:\n"
    "1. Redistributions in source code must retain the accompanying copyright notice, this list\n"
    "   of conditions, and the following disclaimer.\n"
    "2. Redistributions in binary form must reproduce the accompanying copyright notice, this\n"
    "   list of conditions, and the following disclaimer in the documentation and/or other\n"
    "   materials provided with the distribution.\n"
    "3. Names of the copyright holders must not be used to endorse or promote products derived\n"
    "   from this software without prior written permission from the copyright holders.\n"
    "4. The right to distribute this software or to use it for any purpose does not give you\n"
    "   the right to use Servicemarks (sm) or Trademarks (tm) of the copyright holders. Use of\n"
    "   them is covered by separate agreement with the copyright holders.\n"
    "5. If any files are modified, you must cause the modified files to carry prominent notices\n"
    "   stating that you changed the files and the date of any change.\n"
    "\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS ``AS IS'' AND ANY EXPRESSED OR IMPLIED\n"
    "WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND\n"
    "FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDERS BE\n"
    "LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES\n"
    "(INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,\n"
    "DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY,\n"
    "WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING\n"
    "IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH\n"
    "DAMAGE.\n"
    "\n"
    "GCC Runtime Library Exception\n\n" MIRVO_GCC_RUNTIME_TEXT;
#else
constexpr const char Notices[] =
    "This installer was made with Mirvo Install Maker. Its program contains:\n"
    "\n"
    MIRVO_OURS_LINE
#ifdef MIRVO_STUB_MUSL
    "- musl libc: Copyright (c) 2005-2020 Rich Felker, et al. MIT License.\n"
#else
    "- the GNU C Library (glibc): Copyright (C) Free Software Foundation, Inc. LGPL-2.1-or-later;\n"
    "  whoever passes this program on must offer the means to relink it with another glibc.\n"
#endif
    "- libdeflate: Copyright 2016 Eric Biggers. MIT License.\n"
    MIRVO_ZLIB_LINE MIRVO_GCC_RUNTIME_LINE MIRVO_MIT_AND_ZLIB_TEXTS
    "GCC Runtime Library Exception\n\n" MIRVO_GCC_RUNTIME_TEXT;
#endif

}  // namespace

const char* StubNotices() { return Notices; }

}  // namespace mirvo
