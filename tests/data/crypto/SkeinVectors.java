// Writes keyed, key-derivation and MAC Skein-512-256 vectors with Bouncy Castle's
// SkeinEngine (which takes keys of 16 bytes or more), each a standard parameter chain (key, config, key identifier, message):
//   java -cp /usr/share/java/bcprov.jar SkeinVectors.java > skein-chains.txt
import org.bouncycastle.crypto.digests.SkeinEngine;
import org.bouncycastle.crypto.params.SkeinParameters;

public class SkeinVectors {
    static byte[] pattern(int length, int seed) {
        byte[] b = new byte[length];
        for (int i = 0; i < length; i++) b[i] = (byte) (i * 7 + seed * 31 + length);
        return b;
    }

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) s.append(String.format("%02x", x & 0xff));
        return s.length() == 0 ? "-" : s.toString();
    }

    static byte[] skein(byte[] key, byte[] keyId, byte[] message) {
        SkeinParameters.Builder builder = new SkeinParameters.Builder();
        if (key.length > 0) builder.setKey(key);
        if (keyId != null) builder.setKeyIdentifier(keyId);
        SkeinEngine engine = new SkeinEngine(512, 256);
        engine.init(key.length == 0 && keyId == null ? null : builder.build());
        engine.update(message, 0, message.length);
        byte[] out = new byte[32];
        engine.doFinal(out, 0);
        return out;
    }

    public static void main(String[] args) {
        int[] lengths = {0, 16, 32, 63, 64, 65, 127, 128, 129, 224};
        for (int k : lengths) {
            byte[] key = pattern(k, 1);
            System.out.println("keyed " + hex(key) + " " + hex(skein(key, null, new byte[0])));
        }
        for (int k : lengths) {
            if (k == 0) continue; // Bouncy Castle needs a key beside a key identifier
            byte[] key = pattern(k, 2);
            byte[] id = pattern(k, 3);
            System.out.println("kdf " + hex(key) + " " + hex(id) + " " + hex(skein(key, id, new byte[0])));
        }
        for (int m : lengths) {
            byte[] key = pattern(192, 4);
            byte[] id = pattern(32, 5);
            byte[] message = pattern(m, 6);
            System.out.println("mac " + hex(key) + " " + hex(id) + " " + hex(message) + " "
                               + hex(skein(key, id, message)));
        }
        byte[] label = "connection password".getBytes();
        for (String password : new String[] {"sixteen byte pw!", "a somewhat longer password of more than sixty-four bytes!!!!!!!!!"}) {
            System.out.println("password " + hex(password.getBytes()) + " "
                               + hex(skein(password.getBytes(), label, new byte[0])));
        }
    }
}
