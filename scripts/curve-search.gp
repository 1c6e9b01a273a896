\\ Curve search for the handshake's key agreement.
\\ Rerun with scripts/curve-search.sh; it runs several workers of this script.
\\
\\ Rules (see docs/protocol.md):
\\   p = 2^256 - c, c the smallest value with p prime and p = 1 (mod 4).
\\   Curve -x^2 + y^2 = 1 + d x^2 y^2, d > 0 a non-square modulo p.
\\   #E = 4q, q prime, 2^254 < q < 2^255.
\\   Because p = 1 (mod 4), #E + #E' = 2p + 2 = 4 (mod 8): with #E = 4q the
\\   twist order is a multiple of 8, so the best twist is #E' = 8q', q' prime.
\\   d is the smallest value passing all of the above.

default(parisizemax, 2^30);

findc() = my(c = 1); while(!(isprime(2^256 - c) && (2^256 - c) % 4 == 1), c++); c;
C = findc();
P = 2^256 - C;

\\ Twisted Edwards (a = -1, d) -> Montgomery B v^2 = u^3 + A u^2 + u
\\ -> short form Y^2 = X^3 + A B X^2 + B^2 X with X = B u, Y = B^2 v.
montA(d) = my(a = Mod(-1, P), dd = Mod(d, P)); 2 * (a + dd) / (a - dd);
montB(d) = my(a = Mod(-1, P), dd = Mod(d, P)); 4 / (a - dd);
weierstrass(d) = my(A = montA(d), B = montB(d)); ellinit([0, A * B, 0, B^2, 0]);

\\ Edwards (x, y) <-> Weierstrass (X, Y); the identity (0, 1) maps to [0].
toW(d, pt) =
{
  my(x = Mod(pt[1], P), y = Mod(pt[2], P), B = montB(d), u, v);
  if (x == 0 && y == 1, return([0]));
  u = (1 + y) / (1 - y); v = u / x;
  [B * u, B^2 * v];
}
fromW(d, W) =
{
  my(B = montB(d), u, v);
  if (#W == 1, return([0, 1]));
  u = W[1] / B; v = W[2] / B^2;
  [lift(u / v), lift((u - 1) / (u + 1))];
}

\\ Cheap test first: ellsea with early abort returns 0 unless #E = 4 * prime.
\\ Returns [n, twist] or 0.
candidate(d) =
{
  my(n, q, t);
  if (kronecker(d, P) != -1, return(0));
  n = ellsea(weierstrass(d), 4);
  if (n == 0 || n % 4, return(0));
  q = n / 4;
  if (!isprime(q) || q <= 2^254 || q >= 2^255, return(0));
  t = 2 * P + 2 - n;
  [n, t];
}

twistok(t) = t % 8 == 0 && isprime(t / 8);

\\ Embedding degree: no k <= 10^4 with p^k = 1 (mod q).
embeddingok(q) = my(x = Mod(P, q)); for (k = 1, 10^4, if (x == 1, return(0)); x *= P); 1;

\\ CM discriminant: the square-free part D of t^2 - 4p (t the trace) must
\\ exceed 2^100 in size.
cmdisc(n) = my(tr = P + 1 - n, D = coredisc(tr^2 - 4 * P)); D;

\\ Worker: scan d = start, start + step, ... up to dmax; print every d with a
\\ prime 4q curve and whether its twist is 8q'.
worker(start, step, dmax) =
{
  forstep (d = start, dmax, step,
    my(r = candidate(d));
    if (r, print("curve d=", d, " twist8prime=", twistok(r[2])));
    if (d % 1000 < step, print("progress d=", d)));
  print("done ", start);
}

\\ Base point: the first x = 1, 2, ... with a point (x, y), y the smaller of
\\ the two roots; G = 4 (x, y).
edwardsAdd(d, A, B) =
{
  my(x1 = Mod(A[1], P), y1 = Mod(A[2], P), x2 = Mod(B[1], P), y2 = Mod(B[2], P), k);
  k = d * x1 * x2 * y1 * y2;
  [lift((x1 * y2 + y1 * x2) / (1 + k)), lift((y1 * y2 + x1 * x2) / (1 - k))];
}
edwardsMul(d, k, A) =
{
  my(R = [0, 1], Q = A);
  k = k % (4 * 2^256);
  while (k, if (k % 2, R = edwardsAdd(d, R, Q)); Q = edwardsAdd(d, Q, Q); k \= 2);
  R;
}
basepoint(d) =
{
  my(x = 0, y2, y);
  while (1,
    x++;
    y2 = (1 + Mod(x, P)^2) / (1 - d * Mod(x, P)^2);
    if (issquare(y2),
      y = lift(sqrt(y2)); y = min(y, P - y);
      return(edwardsMul(d, 4, [x, y]))));
}
